import {Customer, Customers, Customer__Class, Customer__LookupField} from "class:Customer";


export class Order__Class extends __Class { 
  as(alias) {
    return new Order__Class(this.classDatabaseName, this.className, alias, this.classParent);
  }
  __localization = new ObjectLocalization("DemoCustomerOrder");
  get localization() {
    return this.__localization;
  }
  get attributesLayout() {
    return undefined;
  }
  #id = undefined;
  get id() {
    if( !this.#id )
      this.#id = new __Field(this, 0, "DemoCustomerOrder", "ID", "id", undefined);
    return this.#id;
  }
  #cls = undefined;
  get cls() {
    if( !this.#cls )
      this.#cls = new __Field(this, 1, "DemoCustomerOrder", "CLS", "cls", undefined);
    return this.#cls;
  }
  #status = undefined;
  get status() {
    if( !this.#status )
      this.#status = new __Field(this, 2, "DemoCustomerOrder", "STATUS", "status", undefined);
    return this.#status;
  }
  #cusr = undefined;
  get cusr() {
    if( !this.#cusr )
      this.#cusr = new __Field(this, 3, "DemoCustomerOrder", "CUSR", "cusr", undefined);
    return this.#cusr;
  }
  #ousr = undefined;
  get ousr() {
    if( !this.#ousr )
      this.#ousr = new __Field(this, 4, "DemoCustomerOrder", "OUSR", "ousr", undefined);
    return this.#ousr;
  }
  #musr = undefined;
  get musr() {
    if( !this.#musr )
      this.#musr = new __Field(this, 5, "DemoCustomerOrder", "MUSR", "musr", undefined);
    return this.#musr;
  }
  #cdat = undefined;
  get cdat() {
    if( !this.#cdat )
      this.#cdat = new __Field(this, 6, "DemoCustomerOrder", "CDAT", "cdat", undefined);
    return this.#cdat;
  }
  #mdat = undefined;
  get mdat() {
    if( !this.#mdat )
      this.#mdat = new __Field(this, 7, "DemoCustomerOrder", "MDAT", "mdat", undefined);
    return this.#mdat;
  }
  #number = undefined;
  get number() {
    if( !this.#number )
      this.#number = new __Field(this, 8, "DemoCustomerOrder", "NUMBER", "number", undefined);
    return this.#number;
  }
  #customer = undefined;
  get customer() {
    if( !this.#customer )
      this.#customer = new Customer__LookupField(this, 9, "DemoCustomerOrder", "CUSTOMER", "customer", undefined);
    return this.#customer;
  }
  #customerName = undefined;
  get customerName() {
    if( !this.#customerName )
      this.#customerName = new __Field(this, 10, "DemoCustomerOrder", "CUSTOMER_NAME", "customerName", undefined);
    return this.#customerName;
  }
  #amount = undefined;
  get amount() {
    if( !this.#amount )
      this.#amount = new __Field(this, 11, "DemoCustomerOrder", "AMOUNT", "amount", undefined);
    return this.#amount;
  }
  #note = undefined;
  get note() {
    if( !this.#note )
      this.#note = new __Field(this, 12, "DemoCustomerOrder", "NOTE", "note", undefined);
    return this.#note;
  }
}

export class Order__LookupField extends __Field { 
  as(alias) {
    return new Order__LookupField(this.dataClass, this.fieldIndex, this.fieldSource, this.fieldDatabaseName, this.fieldName, this.fieldParent, alias);
  }
  #id = undefined;
  get id() {
    if( !this.#id )
      this.#id = new __Field(this.dataClass, 0, "DemoCustomerOrder", "ID", "id", this);
    return this.#id;
  }
  #cls = undefined;
  get cls() {
    if( !this.#cls )
      this.#cls = new __Field(this.dataClass, 1, "DemoCustomerOrder", "CLS", "cls", this);
    return this.#cls;
  }
  #status = undefined;
  get status() {
    if( !this.#status )
      this.#status = new __Field(this.dataClass, 2, "DemoCustomerOrder", "STATUS", "status", this);
    return this.#status;
  }
  #cusr = undefined;
  get cusr() {
    if( !this.#cusr )
      this.#cusr = new __Field(this.dataClass, 3, "DemoCustomerOrder", "CUSR", "cusr", this);
    return this.#cusr;
  }
  #ousr = undefined;
  get ousr() {
    if( !this.#ousr )
      this.#ousr = new __Field(this.dataClass, 4, "DemoCustomerOrder", "OUSR", "ousr", this);
    return this.#ousr;
  }
  #musr = undefined;
  get musr() {
    if( !this.#musr )
      this.#musr = new __Field(this.dataClass, 5, "DemoCustomerOrder", "MUSR", "musr", this);
    return this.#musr;
  }
  #cdat = undefined;
  get cdat() {
    if( !this.#cdat )
      this.#cdat = new __Field(this.dataClass, 6, "DemoCustomerOrder", "CDAT", "cdat", this);
    return this.#cdat;
  }
  #mdat = undefined;
  get mdat() {
    if( !this.#mdat )
      this.#mdat = new __Field(this.dataClass, 7, "DemoCustomerOrder", "MDAT", "mdat", this);
    return this.#mdat;
  }
  #number = undefined;
  get number() {
    if( !this.#number )
      this.#number = new __Field(this.dataClass, 8, "DemoCustomerOrder", "NUMBER", "number", this);
    return this.#number;
  }
  #customer = undefined;
  get customer() {
    if( !this.#customer )
      this.#customer = new Customer__LookupField(this.dataClass, 9, "DemoCustomerOrder", "CUSTOMER", "customer", this);
    return this.#customer;
  }
  #customerName = undefined;
  get customerName() {
    if( !this.#customerName )
      this.#customerName = new __Field(this.dataClass, 10, "DemoCustomerOrder", "CUSTOMER_NAME", "customerName", this);
    return this.#customerName;
  }
  #amount = undefined;
  get amount() {
    if( !this.#amount )
      this.#amount = new __Field(this.dataClass, 11, "DemoCustomerOrder", "AMOUNT", "amount", this);
    return this.#amount;
  }
  #note = undefined;
  get note() {
    if( !this.#note )
      this.#note = new __Field(this.dataClass, 12, "DemoCustomerOrder", "NOTE", "note", this);
    return this.#note;
  }
}

export class Order extends __Record { 
  static #dataClass = new Order__Class( "DemoCustomerOrder", "Order" );
  constructor(dataClass = Order.#dataClass) {
    super(dataClass);
  }
  static async __initialize() {
  }
  static __uninitialize() {
    if(this.#dataClass.__attributesLayout) this.#dataClass.__attributesLayout = undefined;
    if(this.#dataClass.__localization) this.#dataClass.__localization = undefined;
    this.#dataClass = undefined;
    if(typeof globalThis.Order !== "undefined")
      globalThis.Order = undefined;
    if(typeof globalThis.Orders !== "undefined")
      globalThis.Orders = undefined;
  }
  static get dataClass() {
    return Order.#dataClass;
  }
  static get baseClass() {
    return undefined;
  }
  static get rootClass() {
    return Order;
  }
  get class() {
    return Order;
  }
  get dataClass() {
    return Order.#dataClass;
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
  static get number() {
    return this.dataClass.number;
  }
  static get customer() {
    return this.dataClass.customer;
  }
  static get customerName() {
    return this.dataClass.customerName;
  }
  static get amount() {
    return this.dataClass.amount;
  }
  static get note() {
    return this.dataClass.note;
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
  #get_number = () => this.__getV(8);
  get number() {
    return this.#get_number();
  }
  #set_number = (v) => this.__setV(8, v, AttributeRawType.String);
  set number(value) {
    this.#set_number(value);
  }
  #get_customer = () => this.__getL(9);
  get customer() {
    return this.#get_customer();
  }
  #set_customer = (v) => this.__setL(9, v);
  set customer(value) {
    this.#set_customer(value);
  }

  #get_customerName = () => this.__getV(10);
  get customerName() {
    return this.#get_customerName();
  }
  #get_amount = () => this.__getV(11);
  get amount() {
    return this.#get_amount();
  }
  #set_amount = (v) => this.__setV(11, v, AttributeRawType.Double);
  set amount(value) {
    this.#set_amount(value);
  }
  #get_note = () => this.__getV(12);
  get note() {
    return this.#get_note();
  }
  #set_note = (v) => this.__setV(12, v, AttributeRawType.String);
  set note(value) {
    this.#set_note(value);
  }

}

export class Orders extends __Records { 
  constructor( dataClass = Order.dataClass ) {
    super( dataClass );
  }
  get class() {
    return Order;
  }
  get baseClass() {
    return undefined;
  }
  get rootClass() {
    return Order;
  }
  get dataClass() {
    return Order.dataClass;
  }
}

__register_class_derived_from___record("__Record", "Order", Order, Order.dataClass);
__register_class_derived_from___records("__Records", "Orders", Orders);
