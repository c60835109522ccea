

class Localization__Class extends __Class { 
  as(alias) {
    return new Localization__Class(this.classDatabaseName, this.className, alias, this.classParent);
  }
  __localization = new ObjectLocalization("SYS$LOCALIZATION");
  get localization() {
    return this.__localization;
  }
  get attributesLayout() {
    return undefined;
  }
  #id = undefined;
  get id() {
    if( !this.#id )
      this.#id = new __Field(this, 0, "SYS$LOCALIZATION", "ID", "id", undefined);
    return this.#id;
  }
  #cls = undefined;
  get cls() {
    if( !this.#cls )
      this.#cls = new __Field(this, 1, "SYS$LOCALIZATION", "CLS", "cls", undefined);
    return this.#cls;
  }
  #textobj = undefined;
  get textobj() {
    if( !this.#textobj )
      this.#textobj = new __Field(this, 2, "SYS$LOCALIZATION", "TEXTOBJ", "textobj", undefined);
    return this.#textobj;
  }
  #textid = undefined;
  get textid() {
    if( !this.#textid )
      this.#textid = new __Field(this, 3, "SYS$LOCALIZATION", "TEXTID", "textid", undefined);
    return this.#textid;
  }
  #lang = undefined;
  get lang() {
    if( !this.#lang )
      this.#lang = new __Field(this, 4, "SYS$LOCALIZATION", "LANG", "lang", undefined);
    return this.#lang;
  }
  #text = undefined;
  get text() {
    if( !this.#text )
      this.#text = new __Field(this, 5, "SYS$LOCALIZATION", "TEXT", "text", undefined);
    return this.#text;
  }
  #valid = undefined;
  get valid() {
    if( !this.#valid )
      this.#valid = new __Field(this, 6, "SYS$LOCALIZATION", "VALID", "valid", undefined);
    return this.#valid;
  }
  #musr = undefined;
  get musr() {
    if( !this.#musr )
      this.#musr = new __Field(this, 7, "SYS$LOCALIZATION", "MUSR", "musr", undefined);
    return this.#musr;
  }
  #mdat = undefined;
  get mdat() {
    if( !this.#mdat )
      this.#mdat = new __Field(this, 8, "SYS$LOCALIZATION", "MDAT", "mdat", undefined);
    return this.#mdat;
  }
}

class Localization__LookupField extends __Field { 
  as(alias) {
    return new Localization__LookupField(this.dataClass, this.fieldIndex, this.fieldSource, this.fieldDatabaseName, this.fieldName, this.fieldParent, alias);
  }
  #id = undefined;
  get id() {
    if( !this.#id )
      this.#id = new __Field(this.dataClass, 0, "SYS$LOCALIZATION", "ID", "id", this);
    return this.#id;
  }
  #cls = undefined;
  get cls() {
    if( !this.#cls )
      this.#cls = new __Field(this.dataClass, 1, "SYS$LOCALIZATION", "CLS", "cls", this);
    return this.#cls;
  }
  #textobj = undefined;
  get textobj() {
    if( !this.#textobj )
      this.#textobj = new __Field(this.dataClass, 2, "SYS$LOCALIZATION", "TEXTOBJ", "textobj", this);
    return this.#textobj;
  }
  #textid = undefined;
  get textid() {
    if( !this.#textid )
      this.#textid = new __Field(this.dataClass, 3, "SYS$LOCALIZATION", "TEXTID", "textid", this);
    return this.#textid;
  }
  #lang = undefined;
  get lang() {
    if( !this.#lang )
      this.#lang = new __Field(this.dataClass, 4, "SYS$LOCALIZATION", "LANG", "lang", this);
    return this.#lang;
  }
  #text = undefined;
  get text() {
    if( !this.#text )
      this.#text = new __Field(this.dataClass, 5, "SYS$LOCALIZATION", "TEXT", "text", this);
    return this.#text;
  }
  #valid = undefined;
  get valid() {
    if( !this.#valid )
      this.#valid = new __Field(this.dataClass, 6, "SYS$LOCALIZATION", "VALID", "valid", this);
    return this.#valid;
  }
  #musr = undefined;
  get musr() {
    if( !this.#musr )
      this.#musr = new __Field(this.dataClass, 7, "SYS$LOCALIZATION", "MUSR", "musr", this);
    return this.#musr;
  }
  #mdat = undefined;
  get mdat() {
    if( !this.#mdat )
      this.#mdat = new __Field(this.dataClass, 8, "SYS$LOCALIZATION", "MDAT", "mdat", this);
    return this.#mdat;
  }
}

class Localization extends __Record { 
  static #dataClass = new Localization__Class( "SYS$LOCALIZATION", "Localization" );
  constructor(dataClass = Localization.#dataClass) {
    super(dataClass);
  }
  static async __initialize() {
  }
  static __uninitialize() {
    if(this.#dataClass.__attributesLayout) this.#dataClass.__attributesLayout = undefined;
    if(this.#dataClass.__localization) this.#dataClass.__localization = undefined;
    this.#dataClass = undefined;
    if(typeof globalThis.Localization !== "undefined")
      globalThis.Localization = undefined;
    if(typeof globalThis.Localizations !== "undefined")
      globalThis.Localizations = undefined;
  }
  static get dataClass() {
    return Localization.#dataClass;
  }
  static get baseClass() {
    return undefined;
  }
  static get rootClass() {
    return Localization;
  }
  get class() {
    return Localization;
  }
  get dataClass() {
    return Localization.#dataClass;
  }
  static get id() {
    return this.dataClass.id;
  }
  static get cls() {
    return this.dataClass.cls;
  }
  static get textobj() {
    return this.dataClass.textobj;
  }
  static get textid() {
    return this.dataClass.textid;
  }
  static get lang() {
    return this.dataClass.lang;
  }
  static get text() {
    return this.dataClass.text;
  }
  static get valid() {
    return this.dataClass.valid;
  }
  static get musr() {
    return this.dataClass.musr;
  }
  static get mdat() {
    return this.dataClass.mdat;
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
  #get_textobj = () => this.__getV(2);
  get textobj() {
    return this.#get_textobj();
  }
  #set_textobj = (v) => this.__setV(2, v, AttributeRawType.String);
  set textobj(value) {
    this.#set_textobj(value);
  }
  #get_textid = () => this.__getV(3);
  get textid() {
    return this.#get_textid();
  }
  #set_textid = (v) => this.__setV(3, v, AttributeRawType.String);
  set textid(value) {
    this.#set_textid(value);
  }
  #get_lang = () => this.__getV(4);
  get lang() {
    return this.#get_lang();
  }
  #set_lang = (v) => this.__setV(4, v, AttributeRawType.String);
  set lang(value) {
    this.#set_lang(value);
  }
  #get_text = () => this.__getV(5);
  get text() {
    return this.#get_text();
  }
  #set_text = (v) => this.__setV(5, v, AttributeRawType.String);
  set text(value) {
    this.#set_text(value);
  }
  #get_valid = () => this.__getV(6);
  get valid() {
    return this.#get_valid();
  }
  #set_valid = (v) => this.__setV(6, v, AttributeRawType.String);
  set valid(value) {
    this.#set_valid(value);
  }
  #get_musr = () => this.__getV(7);
  get musr() {
    return this.#get_musr();
  }
  #set_musr = (v) => this.__setV(7, v, AttributeRawType.String);
  set musr(value) {
    this.#set_musr(value);
  }
  #get_mdat = () => this.__getV(8);
  get mdat() {
    return this.#get_mdat();
  }

}

class Localizations extends __Records { 
  constructor( dataClass = Localization.dataClass ) {
    super( dataClass );
  }
  get class() {
    return Localization;
  }
  get baseClass() {
    return undefined;
  }
  get rootClass() {
    return Localization;
  }
  get dataClass() {
    return Localization.dataClass;
  }
}

__register_class_derived_from___record("__Record", "Localization", Localization, Localization.dataClass);
__register_class_derived_from___records("__Records", "Localizations", Localizations);
