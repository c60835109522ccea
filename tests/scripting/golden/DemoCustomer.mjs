

export class Customer__Class extends __Class { 
  as(alias) {
    return new Customer__Class(this.classDatabaseName, this.className, alias, this.classParent);
  }
  __localization = new ObjectLocalization("DemoCustomer");
  get localization() {
    return this.__localization;
  }
  get attributesLayout() {
    return undefined;
  }
  #id = undefined;
  get id() {
    if( !this.#id )
      this.#id = new __Field(this, 0, "DemoCustomer", "ID", "id", undefined);
    return this.#id;
  }
  #cls = undefined;
  get cls() {
    if( !this.#cls )
      this.#cls = new __Field(this, 1, "DemoCustomer", "CLS", "cls", undefined);
    return this.#cls;
  }
  #status = undefined;
  get status() {
    if( !this.#status )
      this.#status = new __Field(this, 2, "DemoCustomer", "STATUS", "status", undefined);
    return this.#status;
  }
  #cusr = undefined;
  get cusr() {
    if( !this.#cusr )
      this.#cusr = new __Field(this, 3, "DemoCustomer", "CUSR", "cusr", undefined);
    return this.#cusr;
  }
  #ousr = undefined;
  get ousr() {
    if( !this.#ousr )
      this.#ousr = new __Field(this, 4, "DemoCustomer", "OUSR", "ousr", undefined);
    return this.#ousr;
  }
  #musr = undefined;
  get musr() {
    if( !this.#musr )
      this.#musr = new __Field(this, 5, "DemoCustomer", "MUSR", "musr", undefined);
    return this.#musr;
  }
  #cdat = undefined;
  get cdat() {
    if( !this.#cdat )
      this.#cdat = new __Field(this, 6, "DemoCustomer", "CDAT", "cdat", undefined);
    return this.#cdat;
  }
  #mdat = undefined;
  get mdat() {
    if( !this.#mdat )
      this.#mdat = new __Field(this, 7, "DemoCustomer", "MDAT", "mdat", undefined);
    return this.#mdat;
  }
  #name = undefined;
  get name() {
    if( !this.#name )
      this.#name = new __Field(this, 8, "DemoCustomer", "NAME", "name", undefined);
    return this.#name;
  }
  #city = undefined;
  get city() {
    if( !this.#city )
      this.#city = new __Field(this, 9, "DemoCustomer", "CITY", "city", undefined);
    return this.#city;
  }
  #credit = undefined;
  get credit() {
    if( !this.#credit )
      this.#credit = new __Field(this, 10, "DemoCustomer", "CREDIT", "credit", undefined);
    return this.#credit;
  }
  #active = undefined;
  get active() {
    if( !this.#active )
      this.#active = new __Field(this, 11, "DemoCustomer", "ACTIVE", "active", undefined);
    return this.#active;
  }
}

export class Customer__LookupField extends __Field { 
  as(alias) {
    return new Customer__LookupField(this.dataClass, this.fieldIndex, this.fieldSource, this.fieldDatabaseName, this.fieldName, this.fieldParent, alias);
  }
  #id = undefined;
  get id() {
    if( !this.#id )
      this.#id = new __Field(this.dataClass, 0, "DemoCustomer", "ID", "id", this);
    return this.#id;
  }
  #cls = undefined;
  get cls() {
    if( !this.#cls )
      this.#cls = new __Field(this.dataClass, 1, "DemoCustomer", "CLS", "cls", this);
    return this.#cls;
  }
  #status = undefined;
  get status() {
    if( !this.#status )
      this.#status = new __Field(this.dataClass, 2, "DemoCustomer", "STATUS", "status", this);
    return this.#status;
  }
  #cusr = undefined;
  get cusr() {
    if( !this.#cusr )
      this.#cusr = new __Field(this.dataClass, 3, "DemoCustomer", "CUSR", "cusr", this);
    return this.#cusr;
  }
  #ousr = undefined;
  get ousr() {
    if( !this.#ousr )
      this.#ousr = new __Field(this.dataClass, 4, "DemoCustomer", "OUSR", "ousr", this);
    return this.#ousr;
  }
  #musr = undefined;
  get musr() {
    if( !this.#musr )
      this.#musr = new __Field(this.dataClass, 5, "DemoCustomer", "MUSR", "musr", this);
    return this.#musr;
  }
  #cdat = undefined;
  get cdat() {
    if( !this.#cdat )
      this.#cdat = new __Field(this.dataClass, 6, "DemoCustomer", "CDAT", "cdat", this);
    return this.#cdat;
  }
  #mdat = undefined;
  get mdat() {
    if( !this.#mdat )
      this.#mdat = new __Field(this.dataClass, 7, "DemoCustomer", "MDAT", "mdat", this);
    return this.#mdat;
  }
  #name = undefined;
  get name() {
    if( !this.#name )
      this.#name = new __Field(this.dataClass, 8, "DemoCustomer", "NAME", "name", this);
    return this.#name;
  }
  #city = undefined;
  get city() {
    if( !this.#city )
      this.#city = new __Field(this.dataClass, 9, "DemoCustomer", "CITY", "city", this);
    return this.#city;
  }
  #credit = undefined;
  get credit() {
    if( !this.#credit )
      this.#credit = new __Field(this.dataClass, 10, "DemoCustomer", "CREDIT", "credit", this);
    return this.#credit;
  }
  #active = undefined;
  get active() {
    if( !this.#active )
      this.#active = new __Field(this.dataClass, 11, "DemoCustomer", "ACTIVE", "active", this);
    return this.#active;
  }
}

export class Customer extends __Record { 
  static #dataClass = new Customer__Class( "DemoCustomer", "Customer" );
  constructor(dataClass = Customer.#dataClass) {
    super(dataClass);
  }
  static async __initialize() {
  }
  static __uninitialize() {
    if(this.#dataClass.__attributesLayout) this.#dataClass.__attributesLayout = undefined;
    if(this.#dataClass.__localization) this.#dataClass.__localization = undefined;
    this.#dataClass = undefined;
    if(typeof globalThis.Customer !== "undefined")
      globalThis.Customer = undefined;
    if(typeof globalThis.Customers !== "undefined")
      globalThis.Customers = undefined;
  }
  static get dataClass() {
    return Customer.#dataClass;
  }
  static get baseClass() {
    return undefined;
  }
  static get rootClass() {
    return Customer;
  }
  get class() {
    return Customer;
  }
  get dataClass() {
    return Customer.#dataClass;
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
  static get city() {
    return this.dataClass.city;
  }
  static get credit() {
    return this.dataClass.credit;
  }
  static get active() {
    return this.dataClass.active;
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
  #get_city = () => this.__getV(9);
  get city() {
    return this.#get_city();
  }
  #set_city = (v) => this.__setV(9, v, AttributeRawType.String);
  set city(value) {
    this.#set_city(value);
  }
  #get_credit = () => this.__getV(10);
  get credit() {
    return this.#get_credit();
  }
  #set_credit = (v) => this.__setV(10, v, AttributeRawType.Integer);
  set credit(value) {
    this.#set_credit(value);
  }
  #get_active = () => this.__getV(11) == "T";
  get active() {
    return this.#get_active();
  }
  #set_active = (v) => this.__setV(11, __safeBoolToString(v), AttributeRawType.String);
  set active(value) {
    this.#set_active(value);
  }

}

export class Customers extends __Records { 
  constructor( dataClass = Customer.dataClass ) {
    super( dataClass );
  }
  get class() {
    return Customer;
  }
  get baseClass() {
    return undefined;
  }
  get rootClass() {
    return Customer;
  }
  get dataClass() {
    return Customer.dataClass;
  }
}

__register_class_derived_from___record("__Record", "Customer", Customer, Customer.dataClass);
__register_class_derived_from___records("__Records", "Customers", Customers);
