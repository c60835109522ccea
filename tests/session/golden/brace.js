

class {JS__Class extends __Class { 
  as(alias) {
    return new {JS__Class(this.classDatabaseName, this.className, alias, this.classParent);
  }
  __localization = new ObjectLocalization("BRACE");
  get localization() {
    return this.__localization;
  }
  get attributesLayout() {
    return undefined;
  }
  #f = undefined;
  get f() {
    if( !this.#f )
      this.#f = new __Field(this, 0, "BRACE", "F", "f", undefined);
    return this.#f;
  }
}

class {JS__LookupField extends __Field { 
  as(alias) {
    return new {JS__LookupField(this.dataClass, this.fieldIndex, this.fieldSource, this.fieldDatabaseName, this.fieldName, this.fieldParent, alias);
  }
  #f = undefined;
  get f() {
    if( !this.#f )
      this.#f = new __Field(this.dataClass, 0, "BRACE", "F", "f", this);
    return this.#f;
  }
}

class {JS extends __Record { 
  static #dataClass = new {JS__Class( "BRACE", "{JS" );
  constructor(dataClass = {JS.#dataClass) {
    super(dataClass);
  }
  static async __initialize() {
  }
  static __uninitialize() {
    if(this.#dataClass.__attributesLayout) this.#dataClass.__attributesLayout = undefined;
    if(this.#dataClass.__localization) this.#dataClass.__localization = undefined;
    this.#dataClass = undefined;
    if(typeof globalThis.{JS !== "undefined")
      globalThis.{JS = undefined;
    if(typeof globalThis.{JSs !== "undefined")
      globalThis.{JSs = undefined;
  }
  static get dataClass() {
    return {JS.#dataClass;
  }
  static get baseClass() {
    return undefined;
  }
  static get rootClass() {
    return undefined;
  }
  get class() {
    return {JS;
  }
  get dataClass() {
    return {JS.#dataClass;
  }
  static get f() {
    return this.dataClass.f;
  }
  #get_f = () => this.__getV(0);
  get f() {
    return this.#get_f();
  }
  #set_f = (v) => this.__setV(0, v, AttributeRawType.String);
  set f(value) {
    this.#set_f(value);
  }
  static b = '__Record';
}

class {JSs extends __Records { 
  constructor( dataClass = {JS.dataClass ) {
    super( dataClass );
  }
  get class() {
    return {JS;
  }
  get baseClass() {
    return undefined;
  }
  get rootClass() {
    return undefined;
  }
  get dataClass() {
    return {JS.dataClass;
  }
  static c = 'BRACE';
}

__register_class_derived_from___record("__Record", "{JS", {JS, {JS.dataClass);
__register_class_derived_from___records("__Records", "{JSs", {JSs);
