let {Base, Bases, Base__Class, Base__LookupField} = importFromCache("class:Base");
let {q.{APP}} = importFromCache("quorvane:q.{APP}");
let {{APPCLASS}} = importFromCache("quorvane:{APPCLASS}");
let {PFieldParent, PFieldParents, PFieldParent__Class, PFieldParent__LookupField} = importFromCache("class:PFieldParent");
let {{INDEX}NoteECHOBase, {INDEX}NoteECHOBases, {INDEX}NoteECHOBase__Class, {INDEX}NoteECHOBase__LookupField} = importFromCache("class:{INDEX}NoteECHOBase");

function L(literals, ...values) {
  return performLocalization(Echo.localization, literals, ...values);
}
class Echo__Class extends Base__Class { 
  as(alias) {
    return new Echo__Class(this.classDatabaseName, this.className, alias, this.classParent);
  }
  __localization = new ObjectLocalization("ECHOBase");
  get localization() {
    return this.__localization;
  }
  __attributesLayout = undefined;
  get attributesLayout() {
    if(!this.__attributesLayout)
      this.__attributesLayout = new Attributes(Echo.a,
		new Attributes({JSCLASS}.a,
		{LAYOUT}));
    return this.__attributesLayout;
  }
  #xFieldType = undefined;
  get xFieldType() {
    if( !this.#xFieldType )
      this.#xFieldType = new __Field(this, 0, "ECHOBase", "xFieldType", "xFieldType", undefined);
    return this.#xFieldType;
  }
  #a__Field = undefined;
  get a__Field() {
    if( !this.#a__Field )
      this.#a__Field = new __Field(this, 1, "ECHOBase", "F2", "a__Field", undefined);
    return this.#a__Field;
  }
  #FieldIndexed = undefined;
  get FieldIndexed() {
    if( !this.#FieldIndexed )
      this.#FieldIndexed = new __Field(this, 2, "ECHOBase", "F3", "FieldIndexed", undefined);
    return this.#FieldIndexed;
  }
  #up = undefined;
  get up() {
    if( !this.#up )
      this.#up = new Pundefined__LookupField(this, 3, "ECHOBase", "FieldSource", "up", undefined);
    return this.#up;
  }
  #d{INDEX}ECHOBase = undefined;
  get d{INDEX}ECHOBase() {
    if (!this.#d{INDEX}ECHOBase)
      this.#d{INDEX}ECHOBase = new {INDEX}NoteECHOBase__Class("NOTE", "{INDEX}NoteECHOBase", "", this);
    return this.#d{INDEX}ECHOBase;
  }
}

class Echo__LookupField extends Base__LookupField { 
  as(alias) {
    return new Echo__LookupField(this.dataClass, this.fieldIndex, this.fieldSource, this.fieldDatabaseName, this.fieldName, this.fieldParent, alias);
  }
  #xFieldType = undefined;
  get xFieldType() {
    if( !this.#xFieldType )
      this.#xFieldType = new __Field(this.dataClass, 0, "ECHOBase", "xFieldType", "xFieldType", this);
    return this.#xFieldType;
  }
  #a__Field = undefined;
  get a__Field() {
    if( !this.#a__Field )
      this.#a__Field = new __Field(this.dataClass, 1, "ECHOBase", "F2", "a__Field", this);
    return this.#a__Field;
  }
  #FieldIndexed = undefined;
  get FieldIndexed() {
    if( !this.#FieldIndexed )
      this.#FieldIndexed = new __Field(this.dataClass, 2, "ECHOBase", "F3", "FieldIndexed", this);
    return this.#FieldIndexed;
  }
  #up = undefined;
  get up() {
    if( !this.#up )
      this.#up = new Pthis__LookupField(this.dataClass, 3, "ECHOBase", "FieldSource", "up", this);
    return this.#up;
  }
}

class Echo extends Base { 
  static #dataClass = new Echo__Class( "ECHOBase", "Echo" );
  constructor(dataClass = Echo.#dataClass) {
    super(dataClass);
  }
  static async __initialize() {
  }
  static __uninitialize() {
    if(this.#dataClass.__attributesLayout) this.#dataClass.__attributesLayout = undefined;
    if(this.#dataClass.__localization) this.#dataClass.__localization = undefined;
    this.#dataClass = undefined;
    if(typeof globalThis.Echo !== "undefined")
      globalThis.Echo = undefined;
    if(typeof globalThis.Echos !== "undefined")
      globalThis.Echos = undefined;
  }
  static get dataClass() {
    return Echo.#dataClass;
  }
  static get baseClass() {
    return Base;
  }
  static get rootClass() {
    return Base;
  }
  get class() {
    return Echo;
  }
  get dataClass() {
    return Echo.#dataClass;
  }
  static get editorApp() {
    return {APP};
  }
  static get searchApp() {
    return {APPCLASS};
  }
  static get xFieldType() {
    return this.dataClass.xFieldType;
  }
  static get aFieldClass() {
    return this.dataClass.aFieldClass;
  }
  static get FieldIndexed() {
    return this.dataClass.FieldIndexed;
  }
  static get up() {
    return this.dataClass.up;
  }
  static get d{INDEX}ECHOBase() {
    return this.dataClass.d{INDEX}ECHOBase;
  }
  #get_xAttributeRawType.String = () => this.__getV(0);
  get xAttributeRawType.String() {
    return this.#get_xAttributeRawType.String();
  }
  #set_xAttributeRawType.String = (v) => this.__setV(0, v, AttributeRawType.String);
  set xAttributeRawType.String(value) {
    this.#set_xAttributeRawType.String(value);
  }
  #get_aFieldClass = () => this.__getV(1) == "T";
  get aFieldClass() {
    return this.#get_aFieldClass();
  }
  #set_aFieldClass = (v) => this.__setV(1, __safeBoolToString(v), AttributeRawType.String);
  set aFieldClass(value) {
    this.#set_aFieldClass(value);
  }
  #get_FieldIndexed = () => this.__getV(2);
  get FieldIndexed() {
    return this.#get_FieldIndexed();
  }
  #set_FieldIndexed = (v) => this.__setV(2, v, AttributeRawType.Integer);
  set FieldIndexed(value) {
    this.#set_FieldIndexed(value);
  }
  #get_up = () => this.__getL(3);
  get up() {
    return this.#get_up();
  }
  #set_up = (v) => this.__setL(3, v);
  set up(value) {
    this.#set_up(value);
  }

  get d0ECHOBase() {
    return this.__getD(0); 
  }
  static p = 'ECHOBase|Echo|Base|__record|Base__Class|Base__LookupField|Base|Base|new Attributes({JSCLASS}.a,
		{LAYOUT})|FieldIndex|{DEPENDENCY}|{Echo}';
}

class Echos extends Bases { 
  constructor( dataClass = Echo.dataClass ) {
    super( dataClass );
  }
  get class() {
    return Echo;
  }
  get baseClass() {
    return Base;
  }
  get rootClass() {
    return Base;
  }
  get dataClass() {
    return Echo.dataClass;
  }
}

__register_class_derived_from___record("Base", "Echo", Echo, Echo.dataClass);
__register_class_derived_from___records("Bases", "Echos", Echos);
