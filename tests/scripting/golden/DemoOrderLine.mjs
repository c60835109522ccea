

export class demoOrderLine__Class extends __Class { 
  as(alias) {
    return new demoOrderLine__Class(this.classDatabaseName, this.className, alias, this.classParent);
  }
  __localization = new ObjectLocalization("DemoOrderLine");
  get localization() {
    return this.__localization;
  }
  get attributesLayout() {
    return undefined;
  }
  #id = undefined;
  get id() {
    if( !this.#id )
      this.#id = new __Field(this, 0, "DemoOrderLine", "ID", "id", undefined);
    return this.#id;
  }
  #cls = undefined;
  get cls() {
    if( !this.#cls )
      this.#cls = new __Field(this, 1, "DemoOrderLine", "CLS", "cls", undefined);
    return this.#cls;
  }
  #status = undefined;
  get status() {
    if( !this.#status )
      this.#status = new __Field(this, 2, "DemoOrderLine", "STATUS", "status", undefined);
    return this.#status;
  }
  #cusr = undefined;
  get cusr() {
    if( !this.#cusr )
      this.#cusr = new __Field(this, 3, "DemoOrderLine", "CUSR", "cusr", undefined);
    return this.#cusr;
  }
  #ousr = undefined;
  get ousr() {
    if( !this.#ousr )
      this.#ousr = new __Field(this, 4, "DemoOrderLine", "OUSR", "ousr", undefined);
    return this.#ousr;
  }
  #musr = undefined;
  get musr() {
    if( !this.#musr )
      this.#musr = new __Field(this, 5, "DemoOrderLine", "MUSR", "musr", undefined);
    return this.#musr;
  }
  #cdat = undefined;
  get cdat() {
    if( !this.#cdat )
      this.#cdat = new __Field(this, 6, "DemoOrderLine", "CDAT", "cdat", undefined);
    return this.#cdat;
  }
  #mdat = undefined;
  get mdat() {
    if( !this.#mdat )
      this.#mdat = new __Field(this, 7, "DemoOrderLine", "MDAT", "mdat", undefined);
    return this.#mdat;
  }
  #orderid = undefined;
  get orderid() {
    if( !this.#orderid )
      this.#orderid = new __Field(this, 8, "DemoOrderLine", "ORDERID", "orderid", undefined);
    return this.#orderid;
  }
  #item = undefined;
  get item() {
    if( !this.#item )
      this.#item = new __Field(this, 9, "DemoOrderLine", "ITEM", "item", undefined);
    return this.#item;
  }
  #quantity = undefined;
  get quantity() {
    if( !this.#quantity )
      this.#quantity = new __Field(this, 10, "DemoOrderLine", "QUANTITY", "quantity", undefined);
    return this.#quantity;
  }
}

export class demoOrderLine__LookupField extends __Field { 
  as(alias) {
    return new demoOrderLine__LookupField(this.dataClass, this.fieldIndex, this.fieldSource, this.fieldDatabaseName, this.fieldName, this.fieldParent, alias);
  }
  #id = undefined;
  get id() {
    if( !this.#id )
      this.#id = new __Field(this.dataClass, 0, "DemoOrderLine", "ID", "id", this);
    return this.#id;
  }
  #cls = undefined;
  get cls() {
    if( !this.#cls )
      this.#cls = new __Field(this.dataClass, 1, "DemoOrderLine", "CLS", "cls", this);
    return this.#cls;
  }
  #status = undefined;
  get status() {
    if( !this.#status )
      this.#status = new __Field(this.dataClass, 2, "DemoOrderLine", "STATUS", "status", this);
    return this.#status;
  }
  #cusr = undefined;
  get cusr() {
    if( !this.#cusr )
      this.#cusr = new __Field(this.dataClass, 3, "DemoOrderLine", "CUSR", "cusr", this);
    return this.#cusr;
  }
  #ousr = undefined;
  get ousr() {
    if( !this.#ousr )
      this.#ousr = new __Field(this.dataClass, 4, "DemoOrderLine", "OUSR", "ousr", this);
    return this.#ousr;
  }
  #musr = undefined;
  get musr() {
    if( !this.#musr )
      this.#musr = new __Field(this.dataClass, 5, "DemoOrderLine", "MUSR", "musr", this);
    return this.#musr;
  }
  #cdat = undefined;
  get cdat() {
    if( !this.#cdat )
      this.#cdat = new __Field(this.dataClass, 6, "DemoOrderLine", "CDAT", "cdat", this);
    return this.#cdat;
  }
  #mdat = undefined;
  get mdat() {
    if( !this.#mdat )
      this.#mdat = new __Field(this.dataClass, 7, "DemoOrderLine", "MDAT", "mdat", this);
    return this.#mdat;
  }
  #orderid = undefined;
  get orderid() {
    if( !this.#orderid )
      this.#orderid = new __Field(this.dataClass, 8, "DemoOrderLine", "ORDERID", "orderid", this);
    return this.#orderid;
  }
  #item = undefined;
  get item() {
    if( !this.#item )
      this.#item = new __Field(this.dataClass, 9, "DemoOrderLine", "ITEM", "item", this);
    return this.#item;
  }
  #quantity = undefined;
  get quantity() {
    if( !this.#quantity )
      this.#quantity = new __Field(this.dataClass, 10, "DemoOrderLine", "QUANTITY", "quantity", this);
    return this.#quantity;
  }
}

export class demoOrderLine extends __Record { 
  static #dataClass = new demoOrderLine__Class( "DemoOrderLine", "demoOrderLine" );
  constructor(dataClass = demoOrderLine.#dataClass) {
    super(dataClass);
  }
  static async __initialize() {
  }
  static __uninitialize() {
    if(this.#dataClass.__attributesLayout) this.#dataClass.__attributesLayout = undefined;
    if(this.#dataClass.__localization) this.#dataClass.__localization = undefined;
    this.#dataClass = undefined;
    if(typeof globalThis.demoOrderLine !== "undefined")
      globalThis.demoOrderLine = undefined;
    if(typeof globalThis.demoOrderLines !== "undefined")
      globalThis.demoOrderLines = undefined;
  }
  static get dataClass() {
    return demoOrderLine.#dataClass;
  }
  static get baseClass() {
    return undefined;
  }
  static get rootClass() {
    return demoOrderLine;
  }
  get class() {
    return demoOrderLine;
  }
  get dataClass() {
    return demoOrderLine.#dataClass;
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
  static get orderid() {
    return this.dataClass.orderid;
  }
  static get item() {
    return this.dataClass.item;
  }
  static get quantity() {
    return this.dataClass.quantity;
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
  #get_orderid = () => this.__getV(8);
  get orderid() {
    return this.#get_orderid();
  }
  #set_orderid = (v) => this.__setV(8, v, AttributeRawType.String);
  set orderid(value) {
    this.#set_orderid(value);
  }
  #get_item = () => this.__getV(9);
  get item() {
    return this.#get_item();
  }
  #set_item = (v) => this.__setV(9, v, AttributeRawType.String);
  set item(value) {
    this.#set_item(value);
  }
  #get_quantity = () => this.__getV(10);
  get quantity() {
    return this.#get_quantity();
  }
  #set_quantity = (v) => this.__setV(10, v, AttributeRawType.Integer);
  set quantity(value) {
    this.#set_quantity(value);
  }

}

export class demoOrderLines extends __Records { 
  constructor( dataClass = demoOrderLine.dataClass ) {
    super( dataClass );
  }
  get class() {
    return demoOrderLine;
  }
  get baseClass() {
    return undefined;
  }
  get rootClass() {
    return demoOrderLine;
  }
  get dataClass() {
    return demoOrderLine.dataClass;
  }
}

__register_class_derived_from___record("__Record", "demoOrderLine", demoOrderLine, demoOrderLine.dataClass);
__register_class_derived_from___records("__Records", "demoOrderLines", demoOrderLines);
