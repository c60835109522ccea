import {demoOrderLine, demoOrderLines, demoOrderLine__Class, demoOrderLine__LookupField} from "class:demoOrderLine";

function L(literals, ...values) {
  return performLocalization(demoOrder.localization, literals, ...values);
}
export class demoOrder__Class extends __Class { 
  as(alias) {
    return new demoOrder__Class(this.classDatabaseName, this.className, alias, this.classParent);
  }
  __localization = new ObjectLocalization("DemoOrder");
  get localization() {
    return this.__localization;
  }
  __attributesLayout = undefined;
  get attributesLayout() {
    if(!this.__attributesLayout)
      this.__attributesLayout = new Attributes([
			{ name: "NUMBER" }
		]);
    return this.__attributesLayout;
  }
  #id = undefined;
  get id() {
    if( !this.#id )
      this.#id = new __Field(this, 0, "DemoOrder", "ID", "id", undefined);
    return this.#id;
  }
  #cls = undefined;
  get cls() {
    if( !this.#cls )
      this.#cls = new __Field(this, 1, "DemoOrder", "CLS", "cls", undefined);
    return this.#cls;
  }
  #status = undefined;
  get status() {
    if( !this.#status )
      this.#status = new __Field(this, 2, "DemoOrder", "STATUS", "status", undefined);
    return this.#status;
  }
  #cusr = undefined;
  get cusr() {
    if( !this.#cusr )
      this.#cusr = new __Field(this, 3, "DemoOrder", "CUSR", "cusr", undefined);
    return this.#cusr;
  }
  #ousr = undefined;
  get ousr() {
    if( !this.#ousr )
      this.#ousr = new __Field(this, 4, "DemoOrder", "OUSR", "ousr", undefined);
    return this.#ousr;
  }
  #musr = undefined;
  get musr() {
    if( !this.#musr )
      this.#musr = new __Field(this, 5, "DemoOrder", "MUSR", "musr", undefined);
    return this.#musr;
  }
  #cdat = undefined;
  get cdat() {
    if( !this.#cdat )
      this.#cdat = new __Field(this, 6, "DemoOrder", "CDAT", "cdat", undefined);
    return this.#cdat;
  }
  #mdat = undefined;
  get mdat() {
    if( !this.#mdat )
      this.#mdat = new __Field(this, 7, "DemoOrder", "MDAT", "mdat", undefined);
    return this.#mdat;
  }
  #number = undefined;
  get number() {
    if( !this.#number )
      this.#number = new __Field(this, 8, "DemoOrder", "NUMBER", "number", undefined);
    return this.#number;
  }
  #customer = undefined;
  get customer() {
    if( !this.#customer )
      this.#customer = new __Field(this, 9, "DemoOrder", "CUSTOMER", "customer", undefined);
    return this.#customer;
  }
  #lines = undefined;
  get lines() {
    if (!this.#lines)
      this.#lines = new demoOrderLine__Class("DemoOrderLine", "demoOrderLine", "", this);
    return this.#lines;
  }
}

export class demoOrder__LookupField extends __Field { 
  as(alias) {
    return new demoOrder__LookupField(this.dataClass, this.fieldIndex, this.fieldSource, this.fieldDatabaseName, this.fieldName, this.fieldParent, alias);
  }
  #id = undefined;
  get id() {
    if( !this.#id )
      this.#id = new __Field(this.dataClass, 0, "DemoOrder", "ID", "id", this);
    return this.#id;
  }
  #cls = undefined;
  get cls() {
    if( !this.#cls )
      this.#cls = new __Field(this.dataClass, 1, "DemoOrder", "CLS", "cls", this);
    return this.#cls;
  }
  #status = undefined;
  get status() {
    if( !this.#status )
      this.#status = new __Field(this.dataClass, 2, "DemoOrder", "STATUS", "status", this);
    return this.#status;
  }
  #cusr = undefined;
  get cusr() {
    if( !this.#cusr )
      this.#cusr = new __Field(this.dataClass, 3, "DemoOrder", "CUSR", "cusr", this);
    return this.#cusr;
  }
  #ousr = undefined;
  get ousr() {
    if( !this.#ousr )
      this.#ousr = new __Field(this.dataClass, 4, "DemoOrder", "OUSR", "ousr", this);
    return this.#ousr;
  }
  #musr = undefined;
  get musr() {
    if( !this.#musr )
      this.#musr = new __Field(this.dataClass, 5, "DemoOrder", "MUSR", "musr", this);
    return this.#musr;
  }
  #cdat = undefined;
  get cdat() {
    if( !this.#cdat )
      this.#cdat = new __Field(this.dataClass, 6, "DemoOrder", "CDAT", "cdat", this);
    return this.#cdat;
  }
  #mdat = undefined;
  get mdat() {
    if( !this.#mdat )
      this.#mdat = new __Field(this.dataClass, 7, "DemoOrder", "MDAT", "mdat", this);
    return this.#mdat;
  }
  #number = undefined;
  get number() {
    if( !this.#number )
      this.#number = new __Field(this.dataClass, 8, "DemoOrder", "NUMBER", "number", this);
    return this.#number;
  }
  #customer = undefined;
  get customer() {
    if( !this.#customer )
      this.#customer = new __Field(this.dataClass, 9, "DemoOrder", "CUSTOMER", "customer", this);
    return this.#customer;
  }
}

export class demoOrder extends __Record { 
  static #dataClass = new demoOrder__Class( "DemoOrder", "demoOrder" );
  constructor(dataClass = demoOrder.#dataClass) {
    super(dataClass);
  }
  static async __initialize() {
  }
  static __uninitialize() {
    if(this.#dataClass.__attributesLayout) this.#dataClass.__attributesLayout = undefined;
    if(this.#dataClass.__localization) this.#dataClass.__localization = undefined;
    this.#dataClass = undefined;
    if(typeof globalThis.demoOrder !== "undefined")
      globalThis.demoOrder = undefined;
    if(typeof globalThis.demoOrders !== "undefined")
      globalThis.demoOrders = undefined;
  }
  static get dataClass() {
    return demoOrder.#dataClass;
  }
  static get baseClass() {
    return undefined;
  }
  static get rootClass() {
    return demoOrder;
  }
  get class() {
    return demoOrder;
  }
  get dataClass() {
    return demoOrder.#dataClass;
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
  static get lines() {
    return this.dataClass.lines;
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
  #get_customer = () => this.__getV(9);
  get customer() {
    return this.#get_customer();
  }
  #set_customer = (v) => this.__setV(9, v, AttributeRawType.String);
  set customer(value) {
    this.#set_customer(value);
  }
  get lines() {
    return this.__getD(0); 
  }
// Orders hold their lines as details.

}

export class demoOrders extends __Records { 
  constructor( dataClass = demoOrder.dataClass ) {
    super( dataClass );
  }
  get class() {
    return demoOrder;
  }
  get baseClass() {
    return undefined;
  }
  get rootClass() {
    return demoOrder;
  }
  get dataClass() {
    return demoOrder.dataClass;
  }
}

__register_class_derived_from___record("__Record", "demoOrder", demoOrder, demoOrder.dataClass);
__register_class_derived_from___records("__Records", "demoOrders", demoOrders);
