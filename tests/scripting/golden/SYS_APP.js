

class App__Class extends __Class { 
  as(alias) {
    return new App__Class(this.classDatabaseName, this.className, alias, this.classParent);
  }
  __localization = new ObjectLocalization("SYS$APP");
  get localization() {
    return this.__localization;
  }
  get attributesLayout() {
    return undefined;
  }
  #id = undefined;
  get id() {
    if( !this.#id )
      this.#id = new __Field(this, 0, "SYS$APP", "ID", "id", undefined);
    return this.#id;
  }
  #cls = undefined;
  get cls() {
    if( !this.#cls )
      this.#cls = new __Field(this, 1, "SYS$APP", "CLS", "cls", undefined);
    return this.#cls;
  }
  #status = undefined;
  get status() {
    if( !this.#status )
      this.#status = new __Field(this, 2, "SYS$APP", "STATUS", "status", undefined);
    return this.#status;
  }
  #cusr = undefined;
  get cusr() {
    if( !this.#cusr )
      this.#cusr = new __Field(this, 3, "SYS$APP", "CUSR", "cusr", undefined);
    return this.#cusr;
  }
  #ousr = undefined;
  get ousr() {
    if( !this.#ousr )
      this.#ousr = new __Field(this, 4, "SYS$APP", "OUSR", "ousr", undefined);
    return this.#ousr;
  }
  #musr = undefined;
  get musr() {
    if( !this.#musr )
      this.#musr = new __Field(this, 5, "SYS$APP", "MUSR", "musr", undefined);
    return this.#musr;
  }
  #cdat = undefined;
  get cdat() {
    if( !this.#cdat )
      this.#cdat = new __Field(this, 6, "SYS$APP", "CDAT", "cdat", undefined);
    return this.#cdat;
  }
  #mdat = undefined;
  get mdat() {
    if( !this.#mdat )
      this.#mdat = new __Field(this, 7, "SYS$APP", "MDAT", "mdat", undefined);
    return this.#mdat;
  }
  #name = undefined;
  get name() {
    if( !this.#name )
      this.#name = new __Field(this, 8, "SYS$APP", "NAME", "name", undefined);
    return this.#name;
  }
  #label = undefined;
  get label() {
    if( !this.#label )
      this.#label = new __Field(this, 9, "SYS$APP", "LABEL", "label", undefined);
    return this.#label;
  }
  #typ = undefined;
  get typ() {
    if( !this.#typ )
      this.#typ = new __Field(this, 10, "SYS$APP", "TYP", "typ", undefined);
    return this.#typ;
  }
  #parent = undefined;
  get parent() {
    if( !this.#parent )
      this.#parent = new __Field(this, 11, "SYS$APP", "PARENT", "parent", undefined);
    return this.#parent;
  }
  #description = undefined;
  get description() {
    if( !this.#description )
      this.#description = new __Field(this, 12, "SYS$APP", "DESCRIPTION", "description", undefined);
    return this.#description;
  }
  #versionCreator = undefined;
  get versionCreator() {
    if( !this.#versionCreator )
      this.#versionCreator = new __Field(this, 14, "SYS$APP", "VERC", "versionCreator", undefined);
    return this.#versionCreator;
  }
  #versionDate = undefined;
  get versionDate() {
    if( !this.#versionDate )
      this.#versionDate = new __Field(this, 15, "SYS$APP", "VERD", "versionDate", undefined);
    return this.#versionDate;
  }
  #versionMajor = undefined;
  get versionMajor() {
    if( !this.#versionMajor )
      this.#versionMajor = new __Field(this, 19, "SYS$APP", "MAJOR", "versionMajor", undefined);
    return this.#versionMajor;
  }
  #versionMinor = undefined;
  get versionMinor() {
    if( !this.#versionMinor )
      this.#versionMinor = new __Field(this, 20, "SYS$APP", "MINOR", "versionMinor", undefined);
    return this.#versionMinor;
  }
}

class App__LookupField extends __Field { 
  as(alias) {
    return new App__LookupField(this.dataClass, this.fieldIndex, this.fieldSource, this.fieldDatabaseName, this.fieldName, this.fieldParent, alias);
  }
  #id = undefined;
  get id() {
    if( !this.#id )
      this.#id = new __Field(this.dataClass, 0, "SYS$APP", "ID", "id", this);
    return this.#id;
  }
  #cls = undefined;
  get cls() {
    if( !this.#cls )
      this.#cls = new __Field(this.dataClass, 1, "SYS$APP", "CLS", "cls", this);
    return this.#cls;
  }
  #status = undefined;
  get status() {
    if( !this.#status )
      this.#status = new __Field(this.dataClass, 2, "SYS$APP", "STATUS", "status", this);
    return this.#status;
  }
  #cusr = undefined;
  get cusr() {
    if( !this.#cusr )
      this.#cusr = new __Field(this.dataClass, 3, "SYS$APP", "CUSR", "cusr", this);
    return this.#cusr;
  }
  #ousr = undefined;
  get ousr() {
    if( !this.#ousr )
      this.#ousr = new __Field(this.dataClass, 4, "SYS$APP", "OUSR", "ousr", this);
    return this.#ousr;
  }
  #musr = undefined;
  get musr() {
    if( !this.#musr )
      this.#musr = new __Field(this.dataClass, 5, "SYS$APP", "MUSR", "musr", this);
    return this.#musr;
  }
  #cdat = undefined;
  get cdat() {
    if( !this.#cdat )
      this.#cdat = new __Field(this.dataClass, 6, "SYS$APP", "CDAT", "cdat", this);
    return this.#cdat;
  }
  #mdat = undefined;
  get mdat() {
    if( !this.#mdat )
      this.#mdat = new __Field(this.dataClass, 7, "SYS$APP", "MDAT", "mdat", this);
    return this.#mdat;
  }
  #name = undefined;
  get name() {
    if( !this.#name )
      this.#name = new __Field(this.dataClass, 8, "SYS$APP", "NAME", "name", this);
    return this.#name;
  }
  #label = undefined;
  get label() {
    if( !this.#label )
      this.#label = new __Field(this.dataClass, 9, "SYS$APP", "LABEL", "label", this);
    return this.#label;
  }
  #typ = undefined;
  get typ() {
    if( !this.#typ )
      this.#typ = new __Field(this.dataClass, 10, "SYS$APP", "TYP", "typ", this);
    return this.#typ;
  }
  #parent = undefined;
  get parent() {
    if( !this.#parent )
      this.#parent = new __Field(this.dataClass, 11, "SYS$APP", "PARENT", "parent", this);
    return this.#parent;
  }
  #description = undefined;
  get description() {
    if( !this.#description )
      this.#description = new __Field(this.dataClass, 12, "SYS$APP", "DESCRIPTION", "description", this);
    return this.#description;
  }
  #versionCreator = undefined;
  get versionCreator() {
    if( !this.#versionCreator )
      this.#versionCreator = new __Field(this.dataClass, 14, "SYS$APP", "VERC", "versionCreator", this);
    return this.#versionCreator;
  }
  #versionDate = undefined;
  get versionDate() {
    if( !this.#versionDate )
      this.#versionDate = new __Field(this.dataClass, 15, "SYS$APP", "VERD", "versionDate", this);
    return this.#versionDate;
  }
  #versionMajor = undefined;
  get versionMajor() {
    if( !this.#versionMajor )
      this.#versionMajor = new __Field(this.dataClass, 19, "SYS$APP", "MAJOR", "versionMajor", this);
    return this.#versionMajor;
  }
  #versionMinor = undefined;
  get versionMinor() {
    if( !this.#versionMinor )
      this.#versionMinor = new __Field(this.dataClass, 20, "SYS$APP", "MINOR", "versionMinor", this);
    return this.#versionMinor;
  }
}

class App extends __App { 
  static #dataClass = new App__Class( "SYS$APP", "App" );
  constructor(dataClass = App.#dataClass) {
    super(dataClass);
  }
  static async __initialize() {
  }
  static __uninitialize() {
    if(this.#dataClass.__attributesLayout) this.#dataClass.__attributesLayout = undefined;
    if(this.#dataClass.__localization) this.#dataClass.__localization = undefined;
    this.#dataClass = undefined;
    if(typeof globalThis.App !== "undefined")
      globalThis.App = undefined;
    if(typeof globalThis.Apps !== "undefined")
      globalThis.Apps = undefined;
  }
  static get dataClass() {
    return App.#dataClass;
  }
  static get baseClass() {
    return __App;
  }
  static get rootClass() {
    return App;
  }
  get class() {
    return App;
  }
  get dataClass() {
    return App.#dataClass;
  }
  static get id() {
    return this.dataClass.id;
  }
  static get cls() {
    return this.dataClass.cls;
  }
  static get status() {
    return this.dataClass.status;
  }
  static get cusr() {
    return this.dataClass.cusr;
  }
  static get ousr() {
    return this.dataClass.ousr;
  }
  static get musr() {
    return this.dataClass.musr;
  }
  static get cdat() {
    return this.dataClass.cdat;
  }
  static get mdat() {
    return this.dataClass.mdat;
  }
  static get name() {
    return this.dataClass.name;
  }
  static get label() {
    return this.dataClass.label;
  }
  static get typ() {
    return this.dataClass.typ;
  }
  static get parent() {
    return this.dataClass.parent;
  }
  static get description() {
    return this.dataClass.description;
  }
  static get versionCreator() {
    return this.dataClass.versionCreator;
  }
  static get versionDate() {
    return this.dataClass.versionDate;
  }
  static get versionMajor() {
    return this.dataClass.versionMajor;
  }
  static get versionMinor() {
    return this.dataClass.versionMinor;
  }
  #get_cls = () => this.__getV(1);
  get cls() {
    return this.#get_cls();
  }
  #set_cls = (v) => this.__setV(1, v, AttributeRawType.String);
  set cls(value) {
    this.#set_cls(value);
  }
  #get_status = () => this.__getV(2);
  get status() {
    return this.#get_status();
  }
  #set_status = (v) => this.__setV(2, v, AttributeRawType.Integer);
  set status(value) {
    this.#set_status(value);
  }
  #get_cusr = () => this.__getV(3);
  get cusr() {
    return this.#get_cusr();
  }
  #set_cusr = (v) => this.__setV(3, v, AttributeRawType.String);
  set cusr(value) {
    this.#set_cusr(value);
  }
  #get_ousr = () => this.__getV(4);
  get ousr() {
    return this.#get_ousr();
  }
  #set_ousr = (v) => this.__setV(4, v, AttributeRawType.String);
  set ousr(value) {
    this.#set_ousr(value);
  }
  #get_musr = () => this.__getV(5);
  get musr() {
    return this.#get_musr();
  }
  #set_musr = (v) => this.__setV(5, v, AttributeRawType.String);
  set musr(value) {
    this.#set_musr(value);
  }
  #get_cdat = () => this.__getV(6);
  get cdat() {
    return this.#get_cdat();
  }
  #get_mdat = () => this.__getV(7);
  get mdat() {
    return this.#get_mdat();
  }
  #get_typ = () => this.__getV(10);
  get typ() {
    return this.#get_typ();
  }
  #set_typ = (v) => this.__setV(10, v, AttributeRawType.String);
  set typ(value) {
    this.#set_typ(value);
  }
  #get_parent = () => this.__getV(11);
  get parent() {
    return this.#get_parent();
  }
  #set_parent = (v) => this.__setV(11, v, AttributeRawType.String);
  set parent(value) {
    this.#set_parent(value);
  }
  #get_description = () => this.__getV(12);
  get description() {
    return this.#get_description();
  }
  #set_description = (v) => this.__setV(12, v, AttributeRawType.String);
  set description(value) {
    this.#set_description(value);
  }

}

class Apps extends __Apps { 
  constructor( dataClass = App.dataClass ) {
    super( dataClass );
  }
  get class() {
    return App;
  }
  get baseClass() {
    return __App;
  }
  get rootClass() {
    return App;
  }
  get dataClass() {
    return App.dataClass;
  }
}

__register_class_derived_from___app("__App", "App", App, App.dataClass);
__register_class_derived_from___apps("__Apps", "Apps", Apps);
