

class LogDefault__Class extends __Class { 
  as(alias) {
    return new LogDefault__Class(this.classDatabaseName, this.className, alias, this.classParent);
  }
  __localization = new ObjectLocalization("LOG$DEFAULT");
  get localization() {
    return this.__localization;
  }
  get attributesLayout() {
    return undefined;
  }
  #id = undefined;
  get id() {
    if( !this.#id )
      this.#id = new __Field(this, 0, "LOG$DEFAULT", "ID", "id", undefined);
    return this.#id;
  }
  #cls = undefined;
  get cls() {
    if( !this.#cls )
      this.#cls = new __Field(this, 1, "LOG$DEFAULT", "CLS", "cls", undefined);
    return this.#cls;
  }
  #status = undefined;
  get status() {
    if( !this.#status )
      this.#status = new __Field(this, 2, "LOG$DEFAULT", "STATUS", "status", undefined);
    return this.#status;
  }
  #cusr = undefined;
  get cusr() {
    if( !this.#cusr )
      this.#cusr = new __Field(this, 3, "LOG$DEFAULT", "CUSR", "cusr", undefined);
    return this.#cusr;
  }
  #ousr = undefined;
  get ousr() {
    if( !this.#ousr )
      this.#ousr = new __Field(this, 4, "LOG$DEFAULT", "OUSR", "ousr", undefined);
    return this.#ousr;
  }
  #musr = undefined;
  get musr() {
    if( !this.#musr )
      this.#musr = new __Field(this, 5, "LOG$DEFAULT", "MUSR", "musr", undefined);
    return this.#musr;
  }
  #cdat = undefined;
  get cdat() {
    if( !this.#cdat )
      this.#cdat = new __Field(this, 6, "LOG$DEFAULT", "CDAT", "cdat", undefined);
    return this.#cdat;
  }
  #mdat = undefined;
  get mdat() {
    if( !this.#mdat )
      this.#mdat = new __Field(this, 7, "LOG$DEFAULT", "MDAT", "mdat", undefined);
    return this.#mdat;
  }
  #objid = undefined;
  get objid() {
    if( !this.#objid )
      this.#objid = new __Field(this, 8, "LOG$DEFAULT", "OBJID", "objid", undefined);
    return this.#objid;
  }
  #objcls = undefined;
  get objcls() {
    if( !this.#objcls )
      this.#objcls = new __Field(this, 9, "LOG$DEFAULT", "OBJCLS", "objcls", undefined);
    return this.#objcls;
  }
  #action = undefined;
  get action() {
    if( !this.#action )
      this.#action = new __Field(this, 10, "LOG$DEFAULT", "ACTION", "action", undefined);
    return this.#action;
  }
  #changes = undefined;
  get changes() {
    if( !this.#changes )
      this.#changes = new __Field(this, 11, "LOG$DEFAULT", "CHANGES", "changes", undefined);
    return this.#changes;
  }
  #rid = undefined;
  get rid() {
    if( !this.#rid )
      this.#rid = new __Field(this, 12, "LOG$DEFAULT", "RID", "rid", undefined);
    return this.#rid;
  }
  #mid = undefined;
  get mid() {
    if( !this.#mid )
      this.#mid = new __Field(this, 13, "LOG$DEFAULT", "MID", "mid", undefined);
    return this.#mid;
  }
  #dat = undefined;
  get dat() {
    if( !this.#dat )
      this.#dat = new __Field(this, 14, "LOG$DEFAULT", "DAT", "dat", undefined);
    return this.#dat;
  }
  #usr = undefined;
  get usr() {
    if( !this.#usr )
      this.#usr = new __Field(this, 15, "LOG$DEFAULT", "USR", "usr", undefined);
    return this.#usr;
  }
  #label = undefined;
  get label() {
    if( !this.#label )
      this.#label = new __Field(this, 16, "LOG$DEFAULT", "LABEL", "label", undefined);
    return this.#label;
  }
  #rattrs = undefined;
  get rattrs() {
    if( !this.#rattrs )
      this.#rattrs = new __Field(this, 17, "LOG$DEFAULT", "RATTRS", "rattrs", undefined);
    return this.#rattrs;
  }
}

class LogDefault__LookupField extends __Field { 
  as(alias) {
    return new LogDefault__LookupField(this.dataClass, this.fieldIndex, this.fieldSource, this.fieldDatabaseName, this.fieldName, this.fieldParent, alias);
  }
  #id = undefined;
  get id() {
    if( !this.#id )
      this.#id = new __Field(this.dataClass, 0, "LOG$DEFAULT", "ID", "id", this);
    return this.#id;
  }
  #cls = undefined;
  get cls() {
    if( !this.#cls )
      this.#cls = new __Field(this.dataClass, 1, "LOG$DEFAULT", "CLS", "cls", this);
    return this.#cls;
  }
  #status = undefined;
  get status() {
    if( !this.#status )
      this.#status = new __Field(this.dataClass, 2, "LOG$DEFAULT", "STATUS", "status", this);
    return this.#status;
  }
  #cusr = undefined;
  get cusr() {
    if( !this.#cusr )
      this.#cusr = new __Field(this.dataClass, 3, "LOG$DEFAULT", "CUSR", "cusr", this);
    return this.#cusr;
  }
  #ousr = undefined;
  get ousr() {
    if( !this.#ousr )
      this.#ousr = new __Field(this.dataClass, 4, "LOG$DEFAULT", "OUSR", "ousr", this);
    return this.#ousr;
  }
  #musr = undefined;
  get musr() {
    if( !this.#musr )
      this.#musr = new __Field(this.dataClass, 5, "LOG$DEFAULT", "MUSR", "musr", this);
    return this.#musr;
  }
  #cdat = undefined;
  get cdat() {
    if( !this.#cdat )
      this.#cdat = new __Field(this.dataClass, 6, "LOG$DEFAULT", "CDAT", "cdat", this);
    return this.#cdat;
  }
  #mdat = undefined;
  get mdat() {
    if( !this.#mdat )
      this.#mdat = new __Field(this.dataClass, 7, "LOG$DEFAULT", "MDAT", "mdat", this);
    return this.#mdat;
  }
  #objid = undefined;
  get objid() {
    if( !this.#objid )
      this.#objid = new __Field(this.dataClass, 8, "LOG$DEFAULT", "OBJID", "objid", this);
    return this.#objid;
  }
  #objcls = undefined;
  get objcls() {
    if( !this.#objcls )
      this.#objcls = new __Field(this.dataClass, 9, "LOG$DEFAULT", "OBJCLS", "objcls", this);
    return this.#objcls;
  }
  #action = undefined;
  get action() {
    if( !this.#action )
      this.#action = new __Field(this.dataClass, 10, "LOG$DEFAULT", "ACTION", "action", this);
    return this.#action;
  }
  #changes = undefined;
  get changes() {
    if( !this.#changes )
      this.#changes = new __Field(this.dataClass, 11, "LOG$DEFAULT", "CHANGES", "changes", this);
    return this.#changes;
  }
  #rid = undefined;
  get rid() {
    if( !this.#rid )
      this.#rid = new __Field(this.dataClass, 12, "LOG$DEFAULT", "RID", "rid", this);
    return this.#rid;
  }
  #mid = undefined;
  get mid() {
    if( !this.#mid )
      this.#mid = new __Field(this.dataClass, 13, "LOG$DEFAULT", "MID", "mid", this);
    return this.#mid;
  }
  #dat = undefined;
  get dat() {
    if( !this.#dat )
      this.#dat = new __Field(this.dataClass, 14, "LOG$DEFAULT", "DAT", "dat", this);
    return this.#dat;
  }
  #usr = undefined;
  get usr() {
    if( !this.#usr )
      this.#usr = new __Field(this.dataClass, 15, "LOG$DEFAULT", "USR", "usr", this);
    return this.#usr;
  }
  #label = undefined;
  get label() {
    if( !this.#label )
      this.#label = new __Field(this.dataClass, 16, "LOG$DEFAULT", "LABEL", "label", this);
    return this.#label;
  }
  #rattrs = undefined;
  get rattrs() {
    if( !this.#rattrs )
      this.#rattrs = new __Field(this.dataClass, 17, "LOG$DEFAULT", "RATTRS", "rattrs", this);
    return this.#rattrs;
  }
}

class LogDefault extends __log { 
  static #dataClass = new LogDefault__Class( "LOG$DEFAULT", "LogDefault" );
  constructor(dataClass = LogDefault.#dataClass) {
    super(dataClass);
  }
  static async __initialize() {
  }
  static __uninitialize() {
    if(this.#dataClass.__attributesLayout) this.#dataClass.__attributesLayout = undefined;
    if(this.#dataClass.__localization) this.#dataClass.__localization = undefined;
    this.#dataClass = undefined;
    if(typeof globalThis.LogDefault !== "undefined")
      globalThis.LogDefault = undefined;
    if(typeof globalThis.LogDefaults !== "undefined")
      globalThis.LogDefaults = undefined;
  }
  static get dataClass() {
    return LogDefault.#dataClass;
  }
  static get baseClass() {
    return __log;
  }
  static get rootClass() {
    return LogDefault;
  }
  get class() {
    return LogDefault;
  }
  get dataClass() {
    return LogDefault.#dataClass;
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
  static get objid() {
    return this.dataClass.objid;
  }
  static get objcls() {
    return this.dataClass.objcls;
  }
  static get action() {
    return this.dataClass.action;
  }
  static get changes() {
    return this.dataClass.changes;
  }
  static get rid() {
    return this.dataClass.rid;
  }
  static get mid() {
    return this.dataClass.mid;
  }
  static get dat() {
    return this.dataClass.dat;
  }
  static get usr() {
    return this.dataClass.usr;
  }
  static get label() {
    return this.dataClass.label;
  }
  static get rattrs() {
    return this.dataClass.rattrs;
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
  #get_objid = () => this.__getV(8);
  get objid() {
    return this.#get_objid();
  }
  #set_objid = (v) => this.__setV(8, v, AttributeRawType.String);
  set objid(value) {
    this.#set_objid(value);
  }
  #get_objcls = () => this.__getV(9);
  get objcls() {
    return this.#get_objcls();
  }
  #set_objcls = (v) => this.__setV(9, v, AttributeRawType.String);
  set objcls(value) {
    this.#set_objcls(value);
  }
  #get_action = () => this.__getV(10);
  get action() {
    return this.#get_action();
  }
  #set_action = (v) => this.__setV(10, v, AttributeRawType.String);
  set action(value) {
    this.#set_action(value);
  }
  #get_changes = () => this.__getV(11);
  get changes() {
    return this.#get_changes();
  }
  #set_changes = (v) => this.__setV(11, v, AttributeRawType.String);
  set changes(value) {
    this.#set_changes(value);
  }
  #get_rid = () => this.__getV(12);
  get rid() {
    return this.#get_rid();
  }
  #set_rid = (v) => this.__setV(12, v, AttributeRawType.String);
  set rid(value) {
    this.#set_rid(value);
  }
  #get_mid = () => this.__getV(13);
  get mid() {
    return this.#get_mid();
  }
  #set_mid = (v) => this.__setV(13, v, AttributeRawType.String);
  set mid(value) {
    this.#set_mid(value);
  }
  #get_dat = () => this.__getV(14);
  get dat() {
    return this.#get_dat();
  }
  #set_dat = (v) => this.__setV(14, v, AttributeRawType.Date);
  set dat(value) {
    this.#set_dat(value);
  }
  #get_usr = () => this.__getV(15);
  get usr() {
    return this.#get_usr();
  }
  #set_usr = (v) => this.__setV(15, v, AttributeRawType.String);
  set usr(value) {
    this.#set_usr(value);
  }
  #get_label = () => this.__getV(16);
  get label() {
    return this.#get_label();
  }
  #set_label = (v) => this.__setV(16, v, AttributeRawType.String);
  set label(value) {
    this.#set_label(value);
  }
  #get_rattrs = () => this.__getV(17);
  get rattrs() {
    return this.#get_rattrs();
  }
  #set_rattrs = (v) => this.__setV(17, v, AttributeRawType.String);
  set rattrs(value) {
    this.#set_rattrs(value);
  }

}

class LogDefaults extends __logs { 
  constructor( dataClass = LogDefault.dataClass ) {
    super( dataClass );
  }
  get class() {
    return LogDefault;
  }
  get baseClass() {
    return __log;
  }
  get rootClass() {
    return LogDefault;
  }
  get dataClass() {
    return LogDefault.dataClass;
  }
}

__register_class_derived_from___log("__log", "LogDefault", LogDefault, LogDefault.dataClass);
__register_class_derived_from___logs("__logs", "LogDefaults", LogDefaults);
