

export class Grantee__Class extends __Class { 
  as(alias) {
    return new Grantee__Class(this.classDatabaseName, this.className, alias, this.classParent);
  }
  __localization = new ObjectLocalization("SYS$GRANTEE");
  get localization() {
    return this.__localization;
  }
  get attributesLayout() {
    return undefined;
  }
  #id = undefined;
  get id() {
    if( !this.#id )
      this.#id = new __Field(this, 0, "SYS$GRANTEE", "ID", "id", undefined);
    return this.#id;
  }
  #cls = undefined;
  get cls() {
    if( !this.#cls )
      this.#cls = new __Field(this, 1, "SYS$GRANTEE", "CLS", "cls", undefined);
    return this.#cls;
  }
  #status = undefined;
  get status() {
    if( !this.#status )
      this.#status = new __Field(this, 2, "SYS$GRANTEE", "STATUS", "status", undefined);
    return this.#status;
  }
  #cusr = undefined;
  get cusr() {
    if( !this.#cusr )
      this.#cusr = new __Field(this, 3, "SYS$GRANTEE", "CUSR", "cusr", undefined);
    return this.#cusr;
  }
  #ousr = undefined;
  get ousr() {
    if( !this.#ousr )
      this.#ousr = new __Field(this, 4, "SYS$GRANTEE", "OUSR", "ousr", undefined);
    return this.#ousr;
  }
  #musr = undefined;
  get musr() {
    if( !this.#musr )
      this.#musr = new __Field(this, 5, "SYS$GRANTEE", "MUSR", "musr", undefined);
    return this.#musr;
  }
  #cdat = undefined;
  get cdat() {
    if( !this.#cdat )
      this.#cdat = new __Field(this, 6, "SYS$GRANTEE", "CDAT", "cdat", undefined);
    return this.#cdat;
  }
  #mdat = undefined;
  get mdat() {
    if( !this.#mdat )
      this.#mdat = new __Field(this, 7, "SYS$GRANTEE", "MDAT", "mdat", undefined);
    return this.#mdat;
  }
  #name = undefined;
  get name() {
    if( !this.#name )
      this.#name = new __Field(this, 8, "SYS$GRANTEE", "NAME", "name", undefined);
    return this.#name;
  }
  #label = undefined;
  get label() {
    if( !this.#label )
      this.#label = new __Field(this, 9, "SYS$GRANTEE", "LABEL", "label", undefined);
    return this.#label;
  }
  #dsdn = undefined;
  get dsdn() {
    if( !this.#dsdn )
      this.#dsdn = new __Field(this, 10, "SYS$GRANTEE", "DSDN", "dsdn", undefined);
    return this.#dsdn;
  }
  #enabled = undefined;
  get enabled() {
    if( !this.#enabled )
      this.#enabled = new __Field(this, 11, "SYS$GRANTEE", "ENABLED", "enabled", undefined);
    return this.#enabled;
  }
  #description = undefined;
  get description() {
    if( !this.#description )
      this.#description = new __Field(this, 12, "SYS$GRANTEE", "DESCRIPTION", "description", undefined);
    return this.#description;
  }
  #typ = undefined;
  get typ() {
    if( !this.#typ )
      this.#typ = new __Field(this, 13, "SYS$GRANTEE", "TYP", "typ", undefined);
    return this.#typ;
  }
  #occupation = undefined;
  get occupation() {
    if( !this.#occupation )
      this.#occupation = new __Field(this, 14, "SYS$GRANTEE", "OCCUPATION", "occupation", undefined);
    return this.#occupation;
  }
  #lockper = undefined;
  get lockper() {
    if( !this.#lockper )
      this.#lockper = new __Field(this, 15, "SYS$GRANTEE", "LOCKPER", "lockper", undefined);
    return this.#lockper;
  }
  #title = undefined;
  get title() {
    if( !this.#title )
      this.#title = new __Field(this, 16, "SYS$GRANTEE", "TITLE", "title", undefined);
    return this.#title;
  }
  #lang = undefined;
  get lang() {
    if( !this.#lang )
      this.#lang = new __Field(this, 17, "SYS$GRANTEE", "LANG", "lang", undefined);
    return this.#lang;
  }
  #email = undefined;
  get email() {
    if( !this.#email )
      this.#email = new __Field(this, 18, "SYS$GRANTEE", "EMAIL", "email", undefined);
    return this.#email;
  }
}

export class Grantee__LookupField extends __Field { 
  as(alias) {
    return new Grantee__LookupField(this.dataClass, this.fieldIndex, this.fieldSource, this.fieldDatabaseName, this.fieldName, this.fieldParent, alias);
  }
  #id = undefined;
  get id() {
    if( !this.#id )
      this.#id = new __Field(this.dataClass, 0, "SYS$GRANTEE", "ID", "id", this);
    return this.#id;
  }
  #cls = undefined;
  get cls() {
    if( !this.#cls )
      this.#cls = new __Field(this.dataClass, 1, "SYS$GRANTEE", "CLS", "cls", this);
    return this.#cls;
  }
  #status = undefined;
  get status() {
    if( !this.#status )
      this.#status = new __Field(this.dataClass, 2, "SYS$GRANTEE", "STATUS", "status", this);
    return this.#status;
  }
  #cusr = undefined;
  get cusr() {
    if( !this.#cusr )
      this.#cusr = new __Field(this.dataClass, 3, "SYS$GRANTEE", "CUSR", "cusr", this);
    return this.#cusr;
  }
  #ousr = undefined;
  get ousr() {
    if( !this.#ousr )
      this.#ousr = new __Field(this.dataClass, 4, "SYS$GRANTEE", "OUSR", "ousr", this);
    return this.#ousr;
  }
  #musr = undefined;
  get musr() {
    if( !this.#musr )
      this.#musr = new __Field(this.dataClass, 5, "SYS$GRANTEE", "MUSR", "musr", this);
    return this.#musr;
  }
  #cdat = undefined;
  get cdat() {
    if( !this.#cdat )
      this.#cdat = new __Field(this.dataClass, 6, "SYS$GRANTEE", "CDAT", "cdat", this);
    return this.#cdat;
  }
  #mdat = undefined;
  get mdat() {
    if( !this.#mdat )
      this.#mdat = new __Field(this.dataClass, 7, "SYS$GRANTEE", "MDAT", "mdat", this);
    return this.#mdat;
  }
  #name = undefined;
  get name() {
    if( !this.#name )
      this.#name = new __Field(this.dataClass, 8, "SYS$GRANTEE", "NAME", "name", this);
    return this.#name;
  }
  #label = undefined;
  get label() {
    if( !this.#label )
      this.#label = new __Field(this.dataClass, 9, "SYS$GRANTEE", "LABEL", "label", this);
    return this.#label;
  }
  #dsdn = undefined;
  get dsdn() {
    if( !this.#dsdn )
      this.#dsdn = new __Field(this.dataClass, 10, "SYS$GRANTEE", "DSDN", "dsdn", this);
    return this.#dsdn;
  }
  #enabled = undefined;
  get enabled() {
    if( !this.#enabled )
      this.#enabled = new __Field(this.dataClass, 11, "SYS$GRANTEE", "ENABLED", "enabled", this);
    return this.#enabled;
  }
  #description = undefined;
  get description() {
    if( !this.#description )
      this.#description = new __Field(this.dataClass, 12, "SYS$GRANTEE", "DESCRIPTION", "description", this);
    return this.#description;
  }
  #typ = undefined;
  get typ() {
    if( !this.#typ )
      this.#typ = new __Field(this.dataClass, 13, "SYS$GRANTEE", "TYP", "typ", this);
    return this.#typ;
  }
  #occupation = undefined;
  get occupation() {
    if( !this.#occupation )
      this.#occupation = new __Field(this.dataClass, 14, "SYS$GRANTEE", "OCCUPATION", "occupation", this);
    return this.#occupation;
  }
  #lockper = undefined;
  get lockper() {
    if( !this.#lockper )
      this.#lockper = new __Field(this.dataClass, 15, "SYS$GRANTEE", "LOCKPER", "lockper", this);
    return this.#lockper;
  }
  #title = undefined;
  get title() {
    if( !this.#title )
      this.#title = new __Field(this.dataClass, 16, "SYS$GRANTEE", "TITLE", "title", this);
    return this.#title;
  }
  #lang = undefined;
  get lang() {
    if( !this.#lang )
      this.#lang = new __Field(this.dataClass, 17, "SYS$GRANTEE", "LANG", "lang", this);
    return this.#lang;
  }
  #email = undefined;
  get email() {
    if( !this.#email )
      this.#email = new __Field(this.dataClass, 18, "SYS$GRANTEE", "EMAIL", "email", this);
    return this.#email;
  }
}

export class Grantee extends __Grantee { 
  static #dataClass = new Grantee__Class( "SYS$GRANTEE", "Grantee" );
  constructor(dataClass = Grantee.#dataClass) {
    super(dataClass);
  }
  static async __initialize() {
  }
  static __uninitialize() {
    if(this.#dataClass.__attributesLayout) this.#dataClass.__attributesLayout = undefined;
    if(this.#dataClass.__localization) this.#dataClass.__localization = undefined;
    this.#dataClass = undefined;
    if(typeof globalThis.Grantee !== "undefined")
      globalThis.Grantee = undefined;
    if(typeof globalThis.Grantees !== "undefined")
      globalThis.Grantees = undefined;
  }
  static get dataClass() {
    return Grantee.#dataClass;
  }
  static get baseClass() {
    return __Grantee;
  }
  static get rootClass() {
    return Grantee;
  }
  get class() {
    return Grantee;
  }
  get dataClass() {
    return Grantee.#dataClass;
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
  static get dsdn() {
    return this.dataClass.dsdn;
  }
  static get enabled() {
    return this.dataClass.enabled;
  }
  static get description() {
    return this.dataClass.description;
  }
  static get typ() {
    return this.dataClass.typ;
  }
  static get occupation() {
    return this.dataClass.occupation;
  }
  static get lockper() {
    return this.dataClass.lockper;
  }
  static get title() {
    return this.dataClass.title;
  }
  static get lang() {
    return this.dataClass.lang;
  }
  static get email() {
    return this.dataClass.email;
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
  #get_name = () => this.__getV(8);
  get name() {
    return this.#get_name();
  }
  #set_name = (v) => this.__setV(8, v, AttributeRawType.String);
  set name(value) {
    this.#set_name(value);
  }
  #get_label = () => this.__getV(9);
  get label() {
    return this.#get_label();
  }
  #set_label = (v) => this.__setV(9, v, AttributeRawType.String);
  set label(value) {
    this.#set_label(value);
  }
  #get_dsdn = () => this.__getV(10);
  get dsdn() {
    return this.#get_dsdn();
  }
  #set_dsdn = (v) => this.__setV(10, v, AttributeRawType.String);
  set dsdn(value) {
    this.#set_dsdn(value);
  }
  #get_enabled = () => this.__getV(11);
  get enabled() {
    return this.#get_enabled();
  }
  #set_enabled = (v) => this.__setV(11, v, AttributeRawType.String);
  set enabled(value) {
    this.#set_enabled(value);
  }
  #get_description = () => this.__getV(12);
  get description() {
    return this.#get_description();
  }
  #set_description = (v) => this.__setV(12, v, AttributeRawType.String);
  set description(value) {
    this.#set_description(value);
  }
  #get_typ = () => this.__getV(13);
  get typ() {
    return this.#get_typ();
  }
  #set_typ = (v) => this.__setV(13, v, AttributeRawType.Integer);
  set typ(value) {
    this.#set_typ(value);
  }
  #get_occupation = () => this.__getV(14);
  get occupation() {
    return this.#get_occupation();
  }
  #set_occupation = (v) => this.__setV(14, v, AttributeRawType.String);
  set occupation(value) {
    this.#set_occupation(value);
  }
  #get_lockper = () => this.__getV(15);
  get lockper() {
    return this.#get_lockper();
  }
  #set_lockper = (v) => this.__setV(15, v, AttributeRawType.Integer);
  set lockper(value) {
    this.#set_lockper(value);
  }
  #get_title = () => this.__getV(16);
  get title() {
    return this.#get_title();
  }
  #set_title = (v) => this.__setV(16, v, AttributeRawType.String);
  set title(value) {
    this.#set_title(value);
  }
  #get_lang = () => this.__getV(17);
  get lang() {
    return this.#get_lang();
  }
  #set_lang = (v) => this.__setV(17, v, AttributeRawType.String);
  set lang(value) {
    this.#set_lang(value);
  }
  #get_email = () => this.__getV(18);
  get email() {
    return this.#get_email();
  }
  #set_email = (v) => this.__setV(18, v, AttributeRawType.String);
  set email(value) {
    this.#set_email(value);
  }

}

export class Grantees extends __Grantees { 
  constructor( dataClass = Grantee.dataClass ) {
    super( dataClass );
  }
  get class() {
    return Grantee;
  }
  get baseClass() {
    return __Grantee;
  }
  get rootClass() {
    return Grantee;
  }
  get dataClass() {
    return Grantee.dataClass;
  }
}

__register_class_derived_from___grantee("__Grantee", "Grantee", Grantee, Grantee.dataClass);
__register_class_derived_from___grantees("__Grantees", "Grantees", Grantees);
