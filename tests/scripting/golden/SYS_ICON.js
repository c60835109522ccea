

class Icon__Class extends __Class { 
  as(alias) {
    return new Icon__Class(this.classDatabaseName, this.className, alias, this.classParent);
  }
  __localization = new ObjectLocalization("SYS$ICON");
  get localization() {
    return this.__localization;
  }
  get attributesLayout() {
    return undefined;
  }
  #id = undefined;
  get id() {
    if( !this.#id )
      this.#id = new __Field(this, 0, "SYS$ICON", "ID", "id", undefined);
    return this.#id;
  }
  #cls = undefined;
  get cls() {
    if( !this.#cls )
      this.#cls = new __Field(this, 1, "SYS$ICON", "CLS", "cls", undefined);
    return this.#cls;
  }
  #name = undefined;
  get name() {
    if( !this.#name )
      this.#name = new __Field(this, 2, "SYS$ICON", "NAME", "name", undefined);
    return this.#name;
  }
  #ext = undefined;
  get ext() {
    if( !this.#ext )
      this.#ext = new __Field(this, 3, "SYS$ICON", "EXT", "ext", undefined);
    return this.#ext;
  }
  #data = undefined;
  get data() {
    if( !this.#data )
      this.#data = new __Field(this, 4, "SYS$ICON", "DATA", "data", undefined);
    return this.#data;
  }
}

class Icon__LookupField extends __Field { 
  as(alias) {
    return new Icon__LookupField(this.dataClass, this.fieldIndex, this.fieldSource, this.fieldDatabaseName, this.fieldName, this.fieldParent, alias);
  }
  #id = undefined;
  get id() {
    if( !this.#id )
      this.#id = new __Field(this.dataClass, 0, "SYS$ICON", "ID", "id", this);
    return this.#id;
  }
  #cls = undefined;
  get cls() {
    if( !this.#cls )
      this.#cls = new __Field(this.dataClass, 1, "SYS$ICON", "CLS", "cls", this);
    return this.#cls;
  }
  #name = undefined;
  get name() {
    if( !this.#name )
      this.#name = new __Field(this.dataClass, 2, "SYS$ICON", "NAME", "name", this);
    return this.#name;
  }
  #ext = undefined;
  get ext() {
    if( !this.#ext )
      this.#ext = new __Field(this.dataClass, 3, "SYS$ICON", "EXT", "ext", this);
    return this.#ext;
  }
  #data = undefined;
  get data() {
    if( !this.#data )
      this.#data = new __Field(this.dataClass, 4, "SYS$ICON", "DATA", "data", this);
    return this.#data;
  }
}

class Icon extends __Record { 
  static #dataClass = new Icon__Class( "SYS$ICON", "Icon" );
  constructor(dataClass = Icon.#dataClass) {
    super(dataClass);
  }
  static async __initialize() {
  }
  static __uninitialize() {
    if(this.#dataClass.__attributesLayout) this.#dataClass.__attributesLayout = undefined;
    if(this.#dataClass.__localization) this.#dataClass.__localization = undefined;
    this.#dataClass = undefined;
    if(typeof globalThis.Icon !== "undefined")
      globalThis.Icon = undefined;
    if(typeof globalThis.Icons !== "undefined")
      globalThis.Icons = undefined;
  }
  static get dataClass() {
    return Icon.#dataClass;
  }
  static get baseClass() {
    return undefined;
  }
  static get rootClass() {
    return Icon;
  }
  get class() {
    return Icon;
  }
  get dataClass() {
    return Icon.#dataClass;
  }
  static get id() {
    return this.dataClass.id;
  }
  static get cls() {
    return this.dataClass.cls;
  }
  static get name() {
    return this.dataClass.name;
  }
  static get ext() {
    return this.dataClass.ext;
  }
  static get data() {
    return this.dataClass.data;
  }
  #get_id = () => this.__getV(0);
  get id() {
    return this.#get_id();
  }
  #set_id = (v) => this.__setV(0, v, AttributeRawType.String);
  set id(value) {
    this.#set_id(value);
  }
  #get_cls = () => this.__getV(1);
  get cls() {
    return this.#get_cls();
  }
  #set_cls = (v) => this.__setV(1, v, AttributeRawType.String);
  set cls(value) {
    this.#set_cls(value);
  }
  #get_name = () => this.__getV(2);
  get name() {
    return this.#get_name();
  }
  #set_name = (v) => this.__setV(2, v, AttributeRawType.String);
  set name(value) {
    this.#set_name(value);
  }
  #get_ext = () => this.__getV(3);
  get ext() {
    return this.#get_ext();
  }
  #set_ext = (v) => this.__setV(3, v, AttributeRawType.String);
  set ext(value) {
    this.#set_ext(value);
  }
  #get_data = () => this.__getV(4);
  get data() {
    return this.#get_data();
  }
  #set_data = (v) => this.__setV(4, v, AttributeRawType.ByteArray);
  set data(value) {
    this.#set_data(value);
  }

}

class Icons extends __Records { 
  constructor( dataClass = Icon.dataClass ) {
    super( dataClass );
  }
  get class() {
    return Icon;
  }
  get baseClass() {
    return undefined;
  }
  get rootClass() {
    return Icon;
  }
  get dataClass() {
    return Icon.dataClass;
  }
  static notebook = "notebook";
}

__register_class_derived_from___record("__Record", "Icon", Icon, Icon.dataClass);
__register_class_derived_from___records("__Records", "Icons", Icons);
