

class Class__Class extends __Class { 
  as(alias) {
    return new Class__Class(this.classDatabaseName, this.className, alias, this.classParent);
  }
  __localization = new ObjectLocalization("SYS$CLASS");
  get localization() {
    return this.__localization;
  }
  get attributesLayout() {
    return undefined;
  }
  #id = undefined;
  get id() {
    if( !this.#id )
      this.#id = new __Field(this, 0, "SYS$CLASS", "ID", "id", undefined);
    return this.#id;
  }
  #cls = undefined;
  get cls() {
    if( !this.#cls )
      this.#cls = new __Field(this, 1, "SYS$CLASS", "CLS", "cls", undefined);
    return this.#cls;
  }
  #status = undefined;
  get status() {
    if( !this.#status )
      this.#status = new __Field(this, 2, "SYS$CLASS", "STATUS", "status", undefined);
    return this.#status;
  }
  #cusr = undefined;
  get cusr() {
    if( !this.#cusr )
      this.#cusr = new __Field(this, 3, "SYS$CLASS", "CUSR", "cusr", undefined);
    return this.#cusr;
  }
  #ousr = undefined;
  get ousr() {
    if( !this.#ousr )
      this.#ousr = new __Field(this, 4, "SYS$CLASS", "OUSR", "ousr", undefined);
    return this.#ousr;
  }
  #musr = undefined;
  get musr() {
    if( !this.#musr )
      this.#musr = new __Field(this, 5, "SYS$CLASS", "MUSR", "musr", undefined);
    return this.#musr;
  }
  #cdat = undefined;
  get cdat() {
    if( !this.#cdat )
      this.#cdat = new __Field(this, 6, "SYS$CLASS", "CDAT", "cdat", undefined);
    return this.#cdat;
  }
  #mdat = undefined;
  get mdat() {
    if( !this.#mdat )
      this.#mdat = new __Field(this, 7, "SYS$CLASS", "MDAT", "mdat", undefined);
    return this.#mdat;
  }
  #clstyp = undefined;
  get clstyp() {
    if( !this.#clstyp )
      this.#clstyp = new __Field(this, 8, "SYS$CLASS", "CLSTYP", "clstyp", undefined);
    return this.#clstyp;
  }
  #name = undefined;
  get name() {
    if( !this.#name )
      this.#name = new __Field(this, 9, "SYS$CLASS", "NAME", "name", undefined);
    return this.#name;
  }
  #jsname = undefined;
  get jsname() {
    if( !this.#jsname )
      this.#jsname = new __Field(this, 10, "SYS$CLASS", "JSNAME", "jsname", undefined);
    return this.#jsname;
  }
  #label = undefined;
  get label() {
    if( !this.#label )
      this.#label = new __Field(this, 11, "SYS$CLASS", "LABEL", "label", undefined);
    return this.#label;
  }
  #description = undefined;
  get description() {
    if( !this.#description )
      this.#description = new __Field(this, 12, "SYS$CLASS", "DESCRIPTION", "description", undefined);
    return this.#description;
  }
  #base = undefined;
  get base() {
    if( !this.#base )
      this.#base = new __Field(this, 13, "SYS$CLASS", "BASE", "base", undefined);
    return this.#base;
  }
  #cat = undefined;
  get cat() {
    if( !this.#cat )
      this.#cat = new __Field(this, 14, "SYS$CLASS", "CAT", "cat", undefined);
    return this.#cat;
  }
  #icon = undefined;
  get icon() {
    if( !this.#icon )
      this.#icon = new __Field(this, 15, "SYS$CLASS", "ICON", "icon", undefined);
    return this.#icon;
  }
  #flags = undefined;
  get flags() {
    if( !this.#flags )
      this.#flags = new __Field(this, 16, "SYS$CLASS", "FLAGS", "flags", undefined);
    return this.#flags;
  }
  #ver = undefined;
  get ver() {
    if( !this.#ver )
      this.#ver = new __Field(this, 17, "SYS$CLASS", "VER", "ver", undefined);
    return this.#ver;
  }
  #verc = undefined;
  get verc() {
    if( !this.#verc )
      this.#verc = new __Field(this, 18, "SYS$CLASS", "VERC", "verc", undefined);
    return this.#verc;
  }
  #verd = undefined;
  get verd() {
    if( !this.#verd )
      this.#verd = new __Field(this, 19, "SYS$CLASS", "VERD", "verd", undefined);
    return this.#verd;
  }
  #wver = undefined;
  get wver() {
    if( !this.#wver )
      this.#wver = new __Field(this, 20, "SYS$CLASS", "WVER", "wver", undefined);
    return this.#wver;
  }
  #wverc = undefined;
  get wverc() {
    if( !this.#wverc )
      this.#wverc = new __Field(this, 21, "SYS$CLASS", "WVERC", "wverc", undefined);
    return this.#wverc;
  }
  #wverd = undefined;
  get wverd() {
    if( !this.#wverd )
      this.#wverd = new __Field(this, 22, "SYS$CLASS", "WVERD", "wverd", undefined);
    return this.#wverd;
  }
  #major = undefined;
  get major() {
    if( !this.#major )
      this.#major = new __Field(this, 23, "SYS$CLASS", "MAJOR", "major", undefined);
    return this.#major;
  }
  #minor = undefined;
  get minor() {
    if( !this.#minor )
      this.#minor = new __Field(this, 24, "SYS$CLASS", "MINOR", "minor", undefined);
    return this.#minor;
  }
}

class Class__LookupField extends __Field { 
  as(alias) {
    return new Class__LookupField(this.dataClass, this.fieldIndex, this.fieldSource, this.fieldDatabaseName, this.fieldName, this.fieldParent, alias);
  }
  #id = undefined;
  get id() {
    if( !this.#id )
      this.#id = new __Field(this.dataClass, 0, "SYS$CLASS", "ID", "id", this);
    return this.#id;
  }
  #cls = undefined;
  get cls() {
    if( !this.#cls )
      this.#cls = new __Field(this.dataClass, 1, "SYS$CLASS", "CLS", "cls", this);
    return this.#cls;
  }
  #status = undefined;
  get status() {
    if( !this.#status )
      this.#status = new __Field(this.dataClass, 2, "SYS$CLASS", "STATUS", "status", this);
    return this.#status;
  }
  #cusr = undefined;
  get cusr() {
    if( !this.#cusr )
      this.#cusr = new __Field(this.dataClass, 3, "SYS$CLASS", "CUSR", "cusr", this);
    return this.#cusr;
  }
  #ousr = undefined;
  get ousr() {
    if( !this.#ousr )
      this.#ousr = new __Field(this.dataClass, 4, "SYS$CLASS", "OUSR", "ousr", this);
    return this.#ousr;
  }
  #musr = undefined;
  get musr() {
    if( !this.#musr )
      this.#musr = new __Field(this.dataClass, 5, "SYS$CLASS", "MUSR", "musr", this);
    return this.#musr;
  }
  #cdat = undefined;
  get cdat() {
    if( !this.#cdat )
      this.#cdat = new __Field(this.dataClass, 6, "SYS$CLASS", "CDAT", "cdat", this);
    return this.#cdat;
  }
  #mdat = undefined;
  get mdat() {
    if( !this.#mdat )
      this.#mdat = new __Field(this.dataClass, 7, "SYS$CLASS", "MDAT", "mdat", this);
    return this.#mdat;
  }
  #clstyp = undefined;
  get clstyp() {
    if( !this.#clstyp )
      this.#clstyp = new __Field(this.dataClass, 8, "SYS$CLASS", "CLSTYP", "clstyp", this);
    return this.#clstyp;
  }
  #name = undefined;
  get name() {
    if( !this.#name )
      this.#name = new __Field(this.dataClass, 9, "SYS$CLASS", "NAME", "name", this);
    return this.#name;
  }
  #jsname = undefined;
  get jsname() {
    if( !this.#jsname )
      this.#jsname = new __Field(this.dataClass, 10, "SYS$CLASS", "JSNAME", "jsname", this);
    return this.#jsname;
  }
  #label = undefined;
  get label() {
    if( !this.#label )
      this.#label = new __Field(this.dataClass, 11, "SYS$CLASS", "LABEL", "label", this);
    return this.#label;
  }
  #description = undefined;
  get description() {
    if( !this.#description )
      this.#description = new __Field(this.dataClass, 12, "SYS$CLASS", "DESCRIPTION", "description", this);
    return this.#description;
  }
  #base = undefined;
  get base() {
    if( !this.#base )
      this.#base = new __Field(this.dataClass, 13, "SYS$CLASS", "BASE", "base", this);
    return this.#base;
  }
  #cat = undefined;
  get cat() {
    if( !this.#cat )
      this.#cat = new __Field(this.dataClass, 14, "SYS$CLASS", "CAT", "cat", this);
    return this.#cat;
  }
  #icon = undefined;
  get icon() {
    if( !this.#icon )
      this.#icon = new __Field(this.dataClass, 15, "SYS$CLASS", "ICON", "icon", this);
    return this.#icon;
  }
  #flags = undefined;
  get flags() {
    if( !this.#flags )
      this.#flags = new __Field(this.dataClass, 16, "SYS$CLASS", "FLAGS", "flags", this);
    return this.#flags;
  }
  #ver = undefined;
  get ver() {
    if( !this.#ver )
      this.#ver = new __Field(this.dataClass, 17, "SYS$CLASS", "VER", "ver", this);
    return this.#ver;
  }
  #verc = undefined;
  get verc() {
    if( !this.#verc )
      this.#verc = new __Field(this.dataClass, 18, "SYS$CLASS", "VERC", "verc", this);
    return this.#verc;
  }
  #verd = undefined;
  get verd() {
    if( !this.#verd )
      this.#verd = new __Field(this.dataClass, 19, "SYS$CLASS", "VERD", "verd", this);
    return this.#verd;
  }
  #wver = undefined;
  get wver() {
    if( !this.#wver )
      this.#wver = new __Field(this.dataClass, 20, "SYS$CLASS", "WVER", "wver", this);
    return this.#wver;
  }
  #wverc = undefined;
  get wverc() {
    if( !this.#wverc )
      this.#wverc = new __Field(this.dataClass, 21, "SYS$CLASS", "WVERC", "wverc", this);
    return this.#wverc;
  }
  #wverd = undefined;
  get wverd() {
    if( !this.#wverd )
      this.#wverd = new __Field(this.dataClass, 22, "SYS$CLASS", "WVERD", "wverd", this);
    return this.#wverd;
  }
  #major = undefined;
  get major() {
    if( !this.#major )
      this.#major = new __Field(this.dataClass, 23, "SYS$CLASS", "MAJOR", "major", this);
    return this.#major;
  }
  #minor = undefined;
  get minor() {
    if( !this.#minor )
      this.#minor = new __Field(this.dataClass, 24, "SYS$CLASS", "MINOR", "minor", this);
    return this.#minor;
  }
}

class Class extends __Record { 
  static #dataClass = new Class__Class( "SYS$CLASS", "Class" );
  constructor(dataClass = Class.#dataClass) {
    super(dataClass);
  }
  static async __initialize() {
  }
  static __uninitialize() {
    if(this.#dataClass.__attributesLayout) this.#dataClass.__attributesLayout = undefined;
    if(this.#dataClass.__localization) this.#dataClass.__localization = undefined;
    this.#dataClass = undefined;
    if(typeof globalThis.Class !== "undefined")
      globalThis.Class = undefined;
    if(typeof globalThis.Classs !== "undefined")
      globalThis.Classs = undefined;
  }
  static get dataClass() {
    return Class.#dataClass;
  }
  static get baseClass() {
    return undefined;
  }
  static get rootClass() {
    return Class;
  }
  get class() {
    return Class;
  }
  get dataClass() {
    return Class.#dataClass;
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
  static get clstyp() {
    return this.dataClass.clstyp;
  }
  static get name() {
    return this.dataClass.name;
  }
  static get jsname() {
    return this.dataClass.jsname;
  }
  static get label() {
    return this.dataClass.label;
  }
  static get description() {
    return this.dataClass.description;
  }
  static get base() {
    return this.dataClass.base;
  }
  static get cat() {
    return this.dataClass.cat;
  }
  static get icon() {
    return this.dataClass.icon;
  }
  static get flags() {
    return this.dataClass.flags;
  }
  static get ver() {
    return this.dataClass.ver;
  }
  static get verc() {
    return this.dataClass.verc;
  }
  static get verd() {
    return this.dataClass.verd;
  }
  static get wver() {
    return this.dataClass.wver;
  }
  static get wverc() {
    return this.dataClass.wverc;
  }
  static get wverd() {
    return this.dataClass.wverd;
  }
  static get major() {
    return this.dataClass.major;
  }
  static get minor() {
    return this.dataClass.minor;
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
  #get_clstyp = () => this.__getV(8);
  get clstyp() {
    return this.#get_clstyp();
  }
  #set_clstyp = (v) => this.__setV(8, v, AttributeRawType.Integer);
  set clstyp(value) {
    this.#set_clstyp(value);
  }
  #get_name = () => this.__getV(9);
  get name() {
    return this.#get_name();
  }
  #set_name = (v) => this.__setV(9, v, AttributeRawType.String);
  set name(value) {
    this.#set_name(value);
  }
  #get_jsname = () => this.__getV(10);
  get jsname() {
    return this.#get_jsname();
  }
  #set_jsname = (v) => this.__setV(10, v, AttributeRawType.String);
  set jsname(value) {
    this.#set_jsname(value);
  }
  #get_label = () => this.__getV(11);
  get label() {
    return this.#get_label();
  }
  #set_label = (v) => this.__setV(11, v, AttributeRawType.String);
  set label(value) {
    this.#set_label(value);
  }
  #get_description = () => this.__getV(12);
  get description() {
    return this.#get_description();
  }
  #set_description = (v) => this.__setV(12, v, AttributeRawType.String);
  set description(value) {
    this.#set_description(value);
  }
  #get_base = () => this.__getV(13);
  get base() {
    return this.#get_base();
  }
  #set_base = (v) => this.__setV(13, v, AttributeRawType.String);
  set base(value) {
    this.#set_base(value);
  }
  #get_cat = () => this.__getV(14);
  get cat() {
    return this.#get_cat();
  }
  #set_cat = (v) => this.__setV(14, v, AttributeRawType.String);
  set cat(value) {
    this.#set_cat(value);
  }
  #get_icon = () => this.__getV(15);
  get icon() {
    return this.#get_icon();
  }
  #set_icon = (v) => this.__setV(15, v, AttributeRawType.String);
  set icon(value) {
    this.#set_icon(value);
  }
  #get_flags = () => this.__getV(16);
  get flags() {
    return this.#get_flags();
  }
  #set_flags = (v) => this.__setV(16, v, AttributeRawType.Integer);
  set flags(value) {
    this.#set_flags(value);
  }
  #get_ver = () => this.__getV(17);
  get ver() {
    return this.#get_ver();
  }
  #set_ver = (v) => this.__setV(17, v, AttributeRawType.String);
  set ver(value) {
    this.#set_ver(value);
  }
  #get_verc = () => this.__getV(18);
  get verc() {
    return this.#get_verc();
  }
  #set_verc = (v) => this.__setV(18, v, AttributeRawType.String);
  set verc(value) {
    this.#set_verc(value);
  }
  #get_verd = () => this.__getV(19);
  get verd() {
    return this.#get_verd();
  }
  #set_verd = (v) => this.__setV(19, v, AttributeRawType.Date);
  set verd(value) {
    this.#set_verd(value);
  }
  #get_wver = () => this.__getV(20);
  get wver() {
    return this.#get_wver();
  }
  #set_wver = (v) => this.__setV(20, v, AttributeRawType.String);
  set wver(value) {
    this.#set_wver(value);
  }
  #get_wverc = () => this.__getV(21);
  get wverc() {
    return this.#get_wverc();
  }
  #set_wverc = (v) => this.__setV(21, v, AttributeRawType.String);
  set wverc(value) {
    this.#set_wverc(value);
  }
  #get_wverd = () => this.__getV(22);
  get wverd() {
    return this.#get_wverd();
  }
  #set_wverd = (v) => this.__setV(22, v, AttributeRawType.Date);
  set wverd(value) {
    this.#set_wverd(value);
  }
  #get_major = () => this.__getV(23);
  get major() {
    return this.#get_major();
  }
  #get_minor = () => this.__getV(24);
  get minor() {
    return this.#get_minor();
  }

}

class Classs extends __Records { 
  constructor( dataClass = Class.dataClass ) {
    super( dataClass );
  }
  get class() {
    return Class;
  }
  get baseClass() {
    return undefined;
  }
  get rootClass() {
    return Class;
  }
  get dataClass() {
    return Class.dataClass;
  }
}

__register_class_derived_from___record("__Record", "Class", Class, Class.dataClass);
__register_class_derived_from___records("__Records", "Classs", Classs);
