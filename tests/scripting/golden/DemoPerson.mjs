

export class demoPerson__Class extends __Class { 
  as(alias) {
    return new demoPerson__Class(this.classDatabaseName, this.className, alias, this.classParent);
  }
  __localization = new ObjectLocalization("DemoPerson");
  get localization() {
    return this.__localization;
  }
  get attributesLayout() {
    return undefined;
  }
  #id = undefined;
  get id() {
    if( !this.#id )
      this.#id = new __Field(this, 0, "DemoPerson", "ID", "id", undefined);
    return this.#id;
  }
  #cls = undefined;
  get cls() {
    if( !this.#cls )
      this.#cls = new __Field(this, 1, "DemoPerson", "CLS", "cls", undefined);
    return this.#cls;
  }
  #status = undefined;
  get status() {
    if( !this.#status )
      this.#status = new __Field(this, 2, "DemoPerson", "STATUS", "status", undefined);
    return this.#status;
  }
  #cusr = undefined;
  get cusr() {
    if( !this.#cusr )
      this.#cusr = new __Field(this, 3, "DemoPerson", "CUSR", "cusr", undefined);
    return this.#cusr;
  }
  #ousr = undefined;
  get ousr() {
    if( !this.#ousr )
      this.#ousr = new __Field(this, 4, "DemoPerson", "OUSR", "ousr", undefined);
    return this.#ousr;
  }
  #musr = undefined;
  get musr() {
    if( !this.#musr )
      this.#musr = new __Field(this, 5, "DemoPerson", "MUSR", "musr", undefined);
    return this.#musr;
  }
  #cdat = undefined;
  get cdat() {
    if( !this.#cdat )
      this.#cdat = new __Field(this, 6, "DemoPerson", "CDAT", "cdat", undefined);
    return this.#cdat;
  }
  #mdat = undefined;
  get mdat() {
    if( !this.#mdat )
      this.#mdat = new __Field(this, 7, "DemoPerson", "MDAT", "mdat", undefined);
    return this.#mdat;
  }
  #name = undefined;
  get name() {
    if( !this.#name )
      this.#name = new __Field(this, 8, "DemoPerson", "NAME", "name", undefined);
    return this.#name;
  }
  #birthday = undefined;
  get birthday() {
    if( !this.#birthday )
      this.#birthday = new __Field(this, 9, "DemoPerson", "BIRTHDAY", "birthday", undefined);
    return this.#birthday;
  }
}

export class demoPerson__LookupField extends __Field { 
  as(alias) {
    return new demoPerson__LookupField(this.dataClass, this.fieldIndex, this.fieldSource, this.fieldDatabaseName, this.fieldName, this.fieldParent, alias);
  }
  #id = undefined;
  get id() {
    if( !this.#id )
      this.#id = new __Field(this.dataClass, 0, "DemoPerson", "ID", "id", this);
    return this.#id;
  }
  #cls = undefined;
  get cls() {
    if( !this.#cls )
      this.#cls = new __Field(this.dataClass, 1, "DemoPerson", "CLS", "cls", this);
    return this.#cls;
  }
  #status = undefined;
  get status() {
    if( !this.#status )
      this.#status = new __Field(this.dataClass, 2, "DemoPerson", "STATUS", "status", this);
    return this.#status;
  }
  #cusr = undefined;
  get cusr() {
    if( !this.#cusr )
      this.#cusr = new __Field(this.dataClass, 3, "DemoPerson", "CUSR", "cusr", this);
    return this.#cusr;
  }
  #ousr = undefined;
  get ousr() {
    if( !this.#ousr )
      this.#ousr = new __Field(this.dataClass, 4, "DemoPerson", "OUSR", "ousr", this);
    return this.#ousr;
  }
  #musr = undefined;
  get musr() {
    if( !this.#musr )
      this.#musr = new __Field(this.dataClass, 5, "DemoPerson", "MUSR", "musr", this);
    return this.#musr;
  }
  #cdat = undefined;
  get cdat() {
    if( !this.#cdat )
      this.#cdat = new __Field(this.dataClass, 6, "DemoPerson", "CDAT", "cdat", this);
    return this.#cdat;
  }
  #mdat = undefined;
  get mdat() {
    if( !this.#mdat )
      this.#mdat = new __Field(this.dataClass, 7, "DemoPerson", "MDAT", "mdat", this);
    return this.#mdat;
  }
  #name = undefined;
  get name() {
    if( !this.#name )
      this.#name = new __Field(this.dataClass, 8, "DemoPerson", "NAME", "name", this);
    return this.#name;
  }
  #birthday = undefined;
  get birthday() {
    if( !this.#birthday )
      this.#birthday = new __Field(this.dataClass, 9, "DemoPerson", "BIRTHDAY", "birthday", this);
    return this.#birthday;
  }
}

export class demoPerson extends __Record { 
  static #dataClass = new demoPerson__Class( "DemoPerson", "demoPerson" );
  constructor(dataClass = demoPerson.#dataClass) {
    super(dataClass);
  }
  static async __initialize() {
  }
  static __uninitialize() {
    if(this.#dataClass.__attributesLayout) this.#dataClass.__attributesLayout = undefined;
    if(this.#dataClass.__localization) this.#dataClass.__localization = undefined;
    this.#dataClass = undefined;
    if(typeof globalThis.demoPerson !== "undefined")
      globalThis.demoPerson = undefined;
    if(typeof globalThis.demoPersons !== "undefined")
      globalThis.demoPersons = undefined;
  }
  static get dataClass() {
    return demoPerson.#dataClass;
  }
  static get baseClass() {
    return undefined;
  }
  static get rootClass() {
    return demoPerson;
  }
  get class() {
    return demoPerson;
  }
  get dataClass() {
    return demoPerson.#dataClass;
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
  static get birthday() {
    return this.dataClass.birthday;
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
  #get_birthday = () => this.__getV(9);
  get birthday() {
    return this.#get_birthday();
  }
  #set_birthday = (v) => this.__setV(9, v, AttributeRawType.Date);
  set birthday(value) {
    this.#set_birthday(value);
  }
// people

}

export class demoPersons extends __Records { 
  constructor( dataClass = demoPerson.dataClass ) {
    super( dataClass );
  }
  get class() {
    return demoPerson;
  }
  get baseClass() {
    return undefined;
  }
  get rootClass() {
    return demoPerson;
  }
  get dataClass() {
    return demoPerson.dataClass;
  }
}

__register_class_derived_from___record("__Record", "demoPerson", demoPerson, demoPerson.dataClass);
__register_class_derived_from___records("__Records", "demoPersons", demoPersons);
