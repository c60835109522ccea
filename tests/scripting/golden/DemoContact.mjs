

export class demoContact__Class extends __Class { 
  as(alias) {
    return new demoContact__Class(this.classDatabaseName, this.className, alias, this.classParent);
  }
  __localization = new ObjectLocalization("DemoContact");
  get localization() {
    return this.__localization;
  }
  get attributesLayout() {
    return undefined;
  }
  #id = undefined;
  get id() {
    if( !this.#id )
      this.#id = new __Field(this, 0, "DemoContact", "ID", "id", undefined);
    return this.#id;
  }
  #cls = undefined;
  get cls() {
    if( !this.#cls )
      this.#cls = new __Field(this, 1, "DemoContact", "CLS", "cls", undefined);
    return this.#cls;
  }
  #status = undefined;
  get status() {
    if( !this.#status )
      this.#status = new __Field(this, 2, "DemoContact", "STATUS", "status", undefined);
    return this.#status;
  }
  #cusr = undefined;
  get cusr() {
    if( !this.#cusr )
      this.#cusr = new __Field(this, 3, "DemoContact", "CUSR", "cusr", undefined);
    return this.#cusr;
  }
  #ousr = undefined;
  get ousr() {
    if( !this.#ousr )
      this.#ousr = new __Field(this, 4, "DemoContact", "OUSR", "ousr", undefined);
    return this.#ousr;
  }
  #musr = undefined;
  get musr() {
    if( !this.#musr )
      this.#musr = new __Field(this, 5, "DemoContact", "MUSR", "musr", undefined);
    return this.#musr;
  }
  #cdat = undefined;
  get cdat() {
    if( !this.#cdat )
      this.#cdat = new __Field(this, 6, "DemoContact", "CDAT", "cdat", undefined);
    return this.#cdat;
  }
  #mdat = undefined;
  get mdat() {
    if( !this.#mdat )
      this.#mdat = new __Field(this, 7, "DemoContact", "MDAT", "mdat", undefined);
    return this.#mdat;
  }
  #name = undefined;
  get name() {
    if( !this.#name )
      this.#name = new __Field(this, 8, "DemoContact", "NAME", "name", undefined);
    return this.#name;
  }
  #phone = undefined;
  get phone() {
    if( !this.#phone )
      this.#phone = new __Field(this, 9, "DemoContact", "PHONE", "phone", undefined);
    return this.#phone;
  }
}

export class demoContact__LookupField extends __Field { 
  as(alias) {
    return new demoContact__LookupField(this.dataClass, this.fieldIndex, this.fieldSource, this.fieldDatabaseName, this.fieldName, this.fieldParent, alias);
  }
  #id = undefined;
  get id() {
    if( !this.#id )
      this.#id = new __Field(this.dataClass, 0, "DemoContact", "ID", "id", this);
    return this.#id;
  }
  #cls = undefined;
  get cls() {
    if( !this.#cls )
      this.#cls = new __Field(this.dataClass, 1, "DemoContact", "CLS", "cls", this);
    return this.#cls;
  }
  #status = undefined;
  get status() {
    if( !this.#status )
      this.#status = new __Field(this.dataClass, 2, "DemoContact", "STATUS", "status", this);
    return this.#status;
  }
  #cusr = undefined;
  get cusr() {
    if( !this.#cusr )
      this.#cusr = new __Field(this.dataClass, 3, "DemoContact", "CUSR", "cusr", this);
    return this.#cusr;
  }
  #ousr = undefined;
  get ousr() {
    if( !this.#ousr )
      this.#ousr = new __Field(this.dataClass, 4, "DemoContact", "OUSR", "ousr", this);
    return this.#ousr;
  }
  #musr = undefined;
  get musr() {
    if( !this.#musr )
      this.#musr = new __Field(this.dataClass, 5, "DemoContact", "MUSR", "musr", this);
    return this.#musr;
  }
  #cdat = undefined;
  get cdat() {
    if( !this.#cdat )
      this.#cdat = new __Field(this.dataClass, 6, "DemoContact", "CDAT", "cdat", this);
    return this.#cdat;
  }
  #mdat = undefined;
  get mdat() {
    if( !this.#mdat )
      this.#mdat = new __Field(this.dataClass, 7, "DemoContact", "MDAT", "mdat", this);
    return this.#mdat;
  }
  #name = undefined;
  get name() {
    if( !this.#name )
      this.#name = new __Field(this.dataClass, 8, "DemoContact", "NAME", "name", this);
    return this.#name;
  }
  #phone = undefined;
  get phone() {
    if( !this.#phone )
      this.#phone = new __Field(this.dataClass, 9, "DemoContact", "PHONE", "phone", this);
    return this.#phone;
  }
}

export class demoContact extends __Record { 
  static #dataClass = new demoContact__Class( "DemoContact", "demoContact" );
  constructor(dataClass = demoContact.#dataClass) {
    super(dataClass);
  }
  static async __initialize() {
  }
  static __uninitialize() {
    if(this.#dataClass.__attributesLayout) this.#dataClass.__attributesLayout = undefined;
    if(this.#dataClass.__localization) this.#dataClass.__localization = undefined;
    this.#dataClass = undefined;
    if(typeof globalThis.demoContact !== "undefined")
      globalThis.demoContact = undefined;
    if(typeof globalThis.demoContacts !== "undefined")
      globalThis.demoContacts = undefined;
  }
  static get dataClass() {
    return demoContact.#dataClass;
  }
  static get baseClass() {
    return undefined;
  }
  static get rootClass() {
    return demoContact;
  }
  get class() {
    return demoContact;
  }
  get dataClass() {
    return demoContact.#dataClass;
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
  static get phone() {
    return this.dataClass.phone;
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
  #get_phone = () => this.__getV(9);
  get phone() {
    return this.#get_phone();
  }
  #set_phone = (v) => this.__setV(9, v, AttributeRawType.String);
  set phone(value) {
    this.#set_phone(value);
  }
// contacts

}

export class demoContacts extends __Records { 
  constructor( dataClass = demoContact.dataClass ) {
    super( dataClass );
  }
  get class() {
    return demoContact;
  }
  get baseClass() {
    return undefined;
  }
  get rootClass() {
    return demoContact;
  }
  get dataClass() {
    return demoContact.dataClass;
  }
}

__register_class_derived_from___record("__Record", "demoContact", demoContact, demoContact.dataClass);
__register_class_derived_from___records("__Records", "demoContacts", demoContacts);
