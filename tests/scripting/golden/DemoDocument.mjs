

export class demoDocument__Class extends __Class { 
  as(alias) {
    return new demoDocument__Class(this.classDatabaseName, this.className, alias, this.classParent);
  }
  __localization = new ObjectLocalization("DemoDocument");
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
}

export class demoDocument__LookupField extends __Field { 
  as(alias) {
    return new demoDocument__LookupField(this.dataClass, this.fieldIndex, this.fieldSource, this.fieldDatabaseName, this.fieldName, this.fieldParent, alias);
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
}

export class demoDocument extends __Record { 
  static #dataClass = new demoDocument__Class( "DemoDocument", "demoDocument" );
  constructor(dataClass = demoDocument.#dataClass) {
    super(dataClass);
  }
  static async __initialize() {
  }
  static __uninitialize() {
    if(this.#dataClass.__attributesLayout) this.#dataClass.__attributesLayout = undefined;
    if(this.#dataClass.__localization) this.#dataClass.__localization = undefined;
    this.#dataClass = undefined;
    if(typeof globalThis.demoDocument !== "undefined")
      globalThis.demoDocument = undefined;
    if(typeof globalThis.demoDocuments !== "undefined")
      globalThis.demoDocuments = undefined;
  }
  static get dataClass() {
    return demoDocument.#dataClass;
  }
  static get baseClass() {
    return undefined;
  }
  static get rootClass() {
    return demoDocument;
  }
  get class() {
    return demoDocument;
  }
  get dataClass() {
    return demoDocument.#dataClass;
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

}

export class demoDocuments extends __Records { 
  constructor( dataClass = demoDocument.dataClass ) {
    super( dataClass );
  }
  get class() {
    return demoDocument;
  }
  get baseClass() {
    return undefined;
  }
  get rootClass() {
    return demoDocument;
  }
  get dataClass() {
    return demoDocument.dataClass;
  }
}

__register_class_derived_from___record("__Record", "demoDocument", demoDocument, demoDocument.dataClass);
__register_class_derived_from___records("__Records", "demoDocuments", demoDocuments);
