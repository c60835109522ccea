
function L(literals, ...values) {
  return performLocalization(SysEcho.localization, literals, ...values);
}
export class SysEcho__Class extends __Class { 
  as(alias) {
    return new SysEcho__Class(this.classDatabaseName, this.className, alias, this.classParent);
  }
  __localization = new ObjectLocalization("SYS$ECHO");
  get localization() {
    return this.__localization;
  }
  __attributesLayout = undefined;
  get attributesLayout() {
    if(!this.__attributesLayout)
      this.__attributesLayout = new Attributes(x);
    return this.__attributesLayout;
  }
  #name = undefined;
  get name() {
    if( !this.#name )
      this.#name = new __Field(this, 0, "SYS$ECHO", "NAME", "name", undefined);
    return this.#name;
  }
}

export class SysEcho__LookupField extends __Field { 
  as(alias) {
    return new SysEcho__LookupField(this.dataClass, this.fieldIndex, this.fieldSource, this.fieldDatabaseName, this.fieldName, this.fieldParent, alias);
  }
  #name = undefined;
  get name() {
    if( !this.#name )
      this.#name = new __Field(this.dataClass, 0, "SYS$ECHO", "NAME", "name", this);
    return this.#name;
  }
}

export class SysEcho extends __Record { 
  static #dataClass = new SysEcho__Class( "SYS$ECHO", "SysEcho" );
  constructor(dataClass = SysEcho.#dataClass) {
    super(dataClass);
  }
  static async __initialize() {
    SysEcho.#editorApp = (await import(`quorvane:e.{EDITORCLASS}`))?.[`{EDITORCLASS}`];
    SysEcho.#searchApp = (await import(`quorvane:{SEARCHAPP}.s`))?.[`s`];
  }
  static __uninitialize() {
    if(this.#dataClass.__attributesLayout) this.#dataClass.__attributesLayout = undefined;
    if(this.#dataClass.__localization) this.#dataClass.__localization = undefined;
    this.#dataClass = undefined;
    if(typeof globalThis.SysEcho !== "undefined")
      globalThis.SysEcho = undefined;
    if(typeof globalThis.SysEchos !== "undefined")
      globalThis.SysEchos = undefined;
  }
  static get dataClass() {
    return SysEcho.#dataClass;
  }
  static get baseClass() {
    return undefined;
  }
  static get rootClass() {
    return undefined;
  }
  get class() {
    return SysEcho;
  }
  get dataClass() {
    return SysEcho.#dataClass;
  }
  static #editorApp = undefined;
  static get editorApp() {
    return SysEcho.#editorApp;
  }
  static #searchApp = undefined;
  static get searchApp() {
    return SysEcho.#searchApp;
  }
  static get name() {
    return this.dataClass.name;
  }
  #get_name = () => this.__getV(0);
  get name() {
    return this.#get_name();
  }
  #set_name = (v) => this.__setV(0, v, AttributeRawType.String);
  set name(value) {
    this.#set_name(value);
  }
  static q = 'SysEcho';
}

export class SysEchos extends __Records { 
  constructor( dataClass = SysEcho.dataClass ) {
    super( dataClass );
  }
  get class() {
    return SysEcho;
  }
  get baseClass() {
    return undefined;
  }
  get rootClass() {
    return undefined;
  }
  get dataClass() {
    return SysEcho.dataClass;
  }
}

__register_class_derived_from___record("__Record", "SysEcho", SysEcho, SysEcho.dataClass);
__register_class_derived_from___records("__Records", "SysEchos", SysEchos);
