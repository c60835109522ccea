import {demoDocument, demoDocuments, demoDocument__Class, demoDocument__LookupField} from "class:demoDocument";
import {demoOrder, demoOrders, demoOrder__Class, demoOrder__LookupField} from "class:demoOrder";


export class demoInvoice__Class extends demoDocument__Class { 
  as(alias) {
    return new demoInvoice__Class(this.classDatabaseName, this.className, alias, this.classParent);
  }
  __localization = new ObjectLocalization("DemoInvoice");
  get localization() {
    return this.__localization;
  }
  get attributesLayout() {
    return undefined;
  }
  #id = undefined;
  get id() {
    if( !this.#id )
      this.#id = new __Field(this, 0, "DemoDocument", "ID", "id", undefined);
    return this.#id;
  }
  #cls = undefined;
  get cls() {
    if( !this.#cls )
      this.#cls = new __Field(this, 1, "DemoDocument", "CLS", "cls", undefined);
    return this.#cls;
  }
  #status = undefined;
  get status() {
    if( !this.#status )
      this.#status = new __Field(this, 2, "DemoDocument", "STATUS", "status", undefined);
    return this.#status;
  }
  #cusr = undefined;
  get cusr() {
    if( !this.#cusr )
      this.#cusr = new __Field(this, 3, "DemoDocument", "CUSR", "cusr", undefined);
    return this.#cusr;
  }
  #ousr = undefined;
  get ousr() {
    if( !this.#ousr )
      this.#ousr = new __Field(this, 4, "DemoDocument", "OUSR", "ousr", undefined);
    return this.#ousr;
  }
  #musr = undefined;
  get musr() {
    if( !this.#musr )
      this.#musr = new __Field(this, 5, "DemoDocument", "MUSR", "musr", undefined);
    return this.#musr;
  }
  #cdat = undefined;
  get cdat() {
    if( !this.#cdat )
      this.#cdat = new __Field(this, 6, "DemoDocument", "CDAT", "cdat", undefined);
    return this.#cdat;
  }
  #mdat = undefined;
  get mdat() {
    if( !this.#mdat )
      this.#mdat = new __Field(this, 7, "DemoDocument", "MDAT", "mdat", undefined);
    return this.#mdat;
  }
  #title = undefined;
  get title() {
    if( !this.#title )
      this.#title = new __Field(this, 8, "DemoDocument", "TITLE", "title", undefined);
    return this.#title;
  }
  #number = undefined;
  get number() {
    if( !this.#number )
      this.#number = new __Field(this, 9, "DemoInvoice", "NUMBER", "number", undefined);
    return this.#number;
  }
  #amount = undefined;
  get amount() {
    if( !this.#amount )
      this.#amount = new __Field(this, 10, "DemoInvoice", "AMOUNT", "amount", undefined);
    return this.#amount;
  }
  #orderid = undefined;
  get orderid() {
    if( !this.#orderid )
      this.#orderid = new demoOrder__LookupField(this, 11, "DemoInvoice", "ORDERID", "orderid", undefined);
    return this.#orderid;
  }
  #orderidNumber = undefined;
  get orderidNumber() {
    if( !this.#orderidNumber )
      this.#orderidNumber = new __Field(this, 12, "DemoInvoice", "ORDERID_NUMBER", "orderidNumber", undefined);
    return this.#orderidNumber;
  }
}

export class demoInvoice__LookupField extends demoDocument__LookupField { 
  as(alias) {
    return new demoInvoice__LookupField(this.dataClass, this.fieldIndex, this.fieldSource, this.fieldDatabaseName, this.fieldName, this.fieldParent, alias);
  }
  #id = undefined;
  get id() {
    if( !this.#id )
      this.#id = new __Field(this.dataClass, 0, "DemoDocument", "ID", "id", this);
    return this.#id;
  }
  #cls = undefined;
  get cls() {
    if( !this.#cls )
      this.#cls = new __Field(this.dataClass, 1, "DemoDocument", "CLS", "cls", this);
    return this.#cls;
  }
  #status = undefined;
  get status() {
    if( !this.#status )
      this.#status = new __Field(this.dataClass, 2, "DemoDocument", "STATUS", "status", this);
    return this.#status;
  }
  #cusr = undefined;
  get cusr() {
    if( !this.#cusr )
      this.#cusr = new __Field(this.dataClass, 3, "DemoDocument", "CUSR", "cusr", this);
    return this.#cusr;
  }
  #ousr = undefined;
  get ousr() {
    if( !this.#ousr )
      this.#ousr = new __Field(this.dataClass, 4, "DemoDocument", "OUSR", "ousr", this);
    return this.#ousr;
  }
  #musr = undefined;
  get musr() {
    if( !this.#musr )
      this.#musr = new __Field(this.dataClass, 5, "DemoDocument", "MUSR", "musr", this);
    return this.#musr;
  }
  #cdat = undefined;
  get cdat() {
    if( !this.#cdat )
      this.#cdat = new __Field(this.dataClass, 6, "DemoDocument", "CDAT", "cdat", this);
    return this.#cdat;
  }
  #mdat = undefined;
  get mdat() {
    if( !this.#mdat )
      this.#mdat = new __Field(this.dataClass, 7, "DemoDocument", "MDAT", "mdat", this);
    return this.#mdat;
  }
  #title = undefined;
  get title() {
    if( !this.#title )
      this.#title = new __Field(this.dataClass, 8, "DemoDocument", "TITLE", "title", this);
    return this.#title;
  }
  #number = undefined;
  get number() {
    if( !this.#number )
      this.#number = new __Field(this.dataClass, 9, "DemoInvoice", "NUMBER", "number", this);
    return this.#number;
  }
  #amount = undefined;
  get amount() {
    if( !this.#amount )
      this.#amount = new __Field(this.dataClass, 10, "DemoInvoice", "AMOUNT", "amount", this);
    return this.#amount;
  }
  #orderid = undefined;
  get orderid() {
    if( !this.#orderid )
      this.#orderid = new demoOrder__LookupField(this.dataClass, 11, "DemoInvoice", "ORDERID", "orderid", this);
    return this.#orderid;
  }
  #orderidNumber = undefined;
  get orderidNumber() {
    if( !this.#orderidNumber )
      this.#orderidNumber = new __Field(this.dataClass, 12, "DemoInvoice", "ORDERID_NUMBER", "orderidNumber", this);
    return this.#orderidNumber;
  }
}

export class demoInvoice extends demoDocument { 
  static #dataClass = new demoInvoice__Class( "DemoInvoice", "demoInvoice" );
  constructor(dataClass = demoInvoice.#dataClass) {
    super(dataClass);
  }
  static async __initialize() {
  }
  static __uninitialize() {
    if(this.#dataClass.__attributesLayout) this.#dataClass.__attributesLayout = undefined;
    if(this.#dataClass.__localization) this.#dataClass.__localization = undefined;
    this.#dataClass = undefined;
    if(typeof globalThis.demoInvoice !== "undefined")
      globalThis.demoInvoice = undefined;
    if(typeof globalThis.demoInvoices !== "undefined")
      globalThis.demoInvoices = undefined;
  }
  static get dataClass() {
    return demoInvoice.#dataClass;
  }
  static get baseClass() {
    return demoDocument;
  }
  static get rootClass() {
    return demoDocument;
  }
  get class() {
    return demoInvoice;
  }
  get dataClass() {
    return demoInvoice.#dataClass;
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
  static get title() {
    return this.dataClass.title;
  }
  static get number() {
    return this.dataClass.number;
  }
  static get amount() {
    return this.dataClass.amount;
  }
  static get orderid() {
    return this.dataClass.orderid;
  }
  static get orderidNumber() {
    return this.dataClass.orderidNumber;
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
  #get_title = () => this.__getV(8);
  get title() {
    return this.#get_title();
  }
  #set_title = (v) => this.__setV(8, v, AttributeRawType.String);
  set title(value) {
    this.#set_title(value);
  }
  #get_number = () => this.__getV(9);
  get number() {
    return this.#get_number();
  }
  #set_number = (v) => this.__setV(9, v, AttributeRawType.String);
  set number(value) {
    this.#set_number(value);
  }
  #get_amount = () => this.__getV(10);
  get amount() {
    return this.#get_amount();
  }
  #set_amount = (v) => this.__setV(10, v, AttributeRawType.Double);
  set amount(value) {
    this.#set_amount(value);
  }
  #get_orderid = () => this.__getL(11);
  get orderid() {
    return this.#get_orderid();
  }
  #set_orderid = (v) => this.__setL(11, v);
  set orderid(value) {
    this.#set_orderid(value);
  }

  #get_orderidNumber = () => this.__getV(12);
  get orderidNumber() {
    return this.#get_orderidNumber();
  }
// The demo's invoices: documents with a number and an amount.

}

export class demoInvoices extends demoDocuments { 
  constructor( dataClass = demoInvoice.dataClass ) {
    super( dataClass );
  }
  get class() {
    return demoInvoice;
  }
  get baseClass() {
    return demoDocument;
  }
  get rootClass() {
    return demoDocument;
  }
  get dataClass() {
    return demoInvoice.dataClass;
  }
}

__register_class_derived_from___record("demoDocument", "demoInvoice", demoInvoice, demoInvoice.dataClass);
__register_class_derived_from___records("demoDocuments", "demoInvoices", demoInvoices);
