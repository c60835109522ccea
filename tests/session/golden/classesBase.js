'use strict';
class DataClassType extends Number {
  static DataClass = 1;
  static DocumentClass = 2;
}
class AttributeKind extends Number {
  static Field = 0;
  static Panel = 1;
  static Sheet = 2;
  static Space = 3;
  static Button = 4;
  static Image = 5;
  static HorizontalSplit = 6;
}
class AttributeValueType extends Number {
  static Unknown = 0;
  static Boolean = 1;
  static Integer = 2;
  static Largeint = 3;
  static Numeric = 4;
  static Currency = 5;
  static Float = 6;
  static Double = 7;
  static Bcd = 8;
  static Date = 9;
  static Time = 10;
  static DateTime = 11;
  static FixString = 12;
  static String = 13;
  static MaskEdit = 14;
  static Password = 14;
  static HyperLink = 15;
  static Memo = 16;
  static RichText = 17;
  static Blob = 18;
  static Image = 19;
  static Object = 20;
}
class AttributeRawType extends Number {
  static Empty = 0;
  static Integer = 3;
  static Integer64 = 20;
  static AnsiString = 256;
  static String = 258;
  static Double = 5;
  static Currency = 6;
  static Date = 7;
  static Boolean = 11;
  static Object = 73;
  static ByteArray = 8209;
}
class ApplicationType extends String {
  static Application         = "A"
  static Container           = "C"
  static Module              = "M"
  static Web                 = "W"
  static UserControl         = "U"
  static UserDialog          = "D"
  static UserTemplate        = "T"
  static ApplicationTemplate = "P"
  static FileTemplate        = "F"
}

class ClassFieldVisibility extends String {
  static Search       = "search"
  static Result       = "result"
  static Attribute    = "attribute"
}

class AttributeText extends AttributeSpace{}
class DesignProperty extends Attribute{
  constructor( name, type, value, defaultValue, possibleValues ) { 
    super( { name: name, label: name, type: type, value: value, defaultValue: defaultValue, values: possibleValues } );
  }
}
class DesignPropertyValueType extends AttributeValueType{}

class Align extends Number {
  static None = 0;
  static Top = 1;
  static Bottom = 2;
  static Left = 3;
  static Right = 4;
  static Client = 5;
}

class Alignment extends Number {
  static Auto = -1;
  static Left = 0;
  static Right = 1;
  static Center = 2;
}

class VerticalAlignment extends Number {
  static Top = 0;
  static Center = 1;
  static Bottom = 2;
}

class SortingOrder extends Number {
  static Asc = 1;
  static Desc = 2;
}

class SummaryKind extends Number {
  static Sum = 1;
  static Min = 2;
  static Max = 3;
  static Count = 4;
  static Avg = 5;
}

class SummaryPosition extends Number {
  static Group = 1;
  static GroupFooter = 2;
  static Footer = 3;
}

class WhereOperator extends Number {
  static Equal = 0;
  static NotEqual = 1;
  static GreaterThan = 2;
  static LessThan = 3;
  static GreaterThanOrEqual = 4;
  static LessThanOrEqual = 5;
  static IsNull = 6;
  static IsNotNull = 7;
  static In = 8;
  static Between = 9;
  static Containing = 10;
  static Like = 11;
  static Yesterday = 12;
  static Today = 13;
  static Tomorrow = 14;
  static LastWeek = 15;
  static LastMonth = 16;
  static LastYear = 17;
  static ThisWeek = 18;
  static ThisMonth = 19;
  static ThisYear = 20;
  static NextWeek = 21;
  static NextMonth = 22;
  static NextYear = 23;
  static LastNDays = 26;
  static NextNDays = 27;
  static UntilToday = 28;
  static FromToday = 29;
  static LoggedUser = 30;
  static UntilNow = 31;
  static FromNow = 32;
}

class SortOrder extends String {
  static None = `none`;
  static Asc = `asc`;
  static Desc = `desc`;
}

class FileAttribute extends Number {
   static ReadOnly = 0;
   static Hidden = 1;
   static System = 2;
   static Directory = 3;
   static Archive = 4;
   static Device = 5;
   static Normal = 6;
   static Temporary = 7;
   static Compressed = 10;
   static Offline = 11;
   static Encrypted = 13;
   static SymLink = 14;
}

class LogAction extends String {
  static Created  = `C`;
  static Modified = `M`;
  static Deleted  = `D`;
  static Version  = `V`;
}

function __queryGetClassSafe(dataClass) {
  if (dataClass instanceof __class)
    return dataClass;
  else if (typeof dataClass === "function" && dataClass.prototype instanceof __record)
    return dataClass.dataClass;
  else
    throw `Incorect parameter! ${dataClass} can cannot be treated as DataClass object!`;
}
function __safeBoolToString(val) {
  if (typeof val === "string" || val instanceof String)
    return (val === "T" || val === "1") ? "T" : "F";
  else
    return Boolean(val) ? "T" : "F";
}
//**********************************************************************************

class __Class extends __class {
  #all = undefined;
  get all() { if( !this.#all ) this.#all = new __Field(this, -1, "", "*", "All"); return this.#all; }
  join(dataClass) { return this.__join(__queryGetClassSafe(dataClass)); }
  joinLeft(dataClass) {  return this.__joinLeft(__queryGetClassSafe(dataClass)); }
  joinRight(dataClass) { return this.__joinRight(__queryGetClassSafe(dataClass)); }
  joinFull(dataClass) {  return this.__joinFull(__queryGetClassSafe(dataClass)); }
}
class __Field extends __field {
  as(alias) {
    return new __Field(this.dataClass, this.fieldIndex, this.fieldSource, this.fieldDatabaseName, this.fieldName, this.fieldParent, alias);
  }
}
class __Record extends __record {
  static checkRight( right ) {
    return this.dataClass.checkRight( right );
  }
  static get attributesLayout() {
    return this.dataClass.attributesLayout;
  }
  get attributesLayout() {
    return this.class.attributesLayout;
  }
  static get localization() {
    return this.dataClass.localization;
  }
  get localization() {
    return this.class.localization;
  }
  static get all() {
    return this.dataClass.all;
  }
  static as(alias) {
    return this.dataClass.as(alias);
  }
  static join(dataClass) {
    return this.dataClass.join(dataClass);
  }
  static joinLeft(dataClass) {
    return this.dataClass.joinLeft(dataClass);
  }
  static joinRight(dataClass) {
    return this.dataClass.joinRight(dataClass);
  }
  static joinFull(dataClass) {
    return this.dataClass.joinFull(dataClass);
  }
  static joinOn(leftField, rightField) {
    return this.dataClass.joinOn(leftField, rightField);
  }
  static query() {
    return this.dataClass.query();
  }
  static where(field, op, value = undefined, case_ins = false) {
    return this.dataClass.where(field, op, value, case_ins);
  }
  static whereExists(subQry) {
    return this.dataClass.whereExists(subQry);
  }
  static having(field, op, value = undefined, case_ins = false) {
    return this.dataClass.having(field, op, value, case_ins);
  }
  static orderBy( field, order = SortOrder.Asc ) {
    return this.dataClass.orderBy(field, order);
  }
  static groupBy( field ) {
    return this.dataClass.groupBy(field);
  }
  static limit( limit ) {
    return this.dataClass.limit( limit );
  }
  static offset( offset ) {
    return this.dataClass.offset( offset );
  }
  static select( ...fields ) {
    return this.dataClass.select( ...fields );
  }
  static selectAsync( ...fields ) {
    return this.dataClass.selectAsync( ...fields );
  }
  static selectDistinct( ...fields ) {
    return this.dataClass.selectDistinct( ...fields );
  }
  static selectDistinctAsync( ...fields ) {
    return this.dataClass.selectDistinctAsync( ...fields );
  }
  static get openBracket() {
    return this.dataClass.openBracket;
  }
  static async search(qry) { 
    if(this.searchApp)
      return await (new this.searchApp(this, qry)).run();
    else
      throw `Cannot show search mask for data class ${this.dataClass.classDatabaseName} because 'searchApp' property is not set!`;
  }
  async edit() { 
    if(this.class.editorApp)
      return await (new this.class.editorApp(this)).run();
    else
      throw `Cannot show search mask for data class ${this.dataClass.classDatabaseName} because 'editorApp' property is not set!`;
}
}
var __Records = __records;

class __App extends __app {
  static __descMap = new Map();
  static __commands = [];
  constructor(dc) {
    super(dc);
    let desc = __App.__descMap.get(this.constructor.name);
    if( desc ) {
      this.__isetV(App.id.fieldIndex, desc.__id, AttributeRawType.String);
      this.__isetV(App.name.fieldIndex, desc.__name, AttributeRawType.String);
      this.__isetV(App.label.fieldIndex, desc.__label, AttributeRawType.String);
    }
  }
  static get singleInstance(){
 	   return false;
  }
  static get commands(){
 	   return this.__commands;
  }
  static set commands(value){
 	   this.__commands = value;
  }
  get commands(){
 	   return [];
  }
  static get label() {
    return this.dataClass.label;
  }
  static checkRight( right ) {
    return this.dataClass.checkRight( right );
  }
  static get attributesLayout() {
    return this.dataClass.attributesLayout;
  }
  get attributesLayout() {
    return this.class.attributesLayout;
  }
  static get localization() {
    return this.dataClass.localization;
  }
  get localization() {
    return this.class.localization;
  }
  static get all() {
    return this.dataClass.all;
  }
  static as(alias) {
    return this.dataClass.as(alias);
  }
  static join(dataClass) {
    return this.dataClass.join(dataClass);
  }
  static joinLeft(dataClass) {
    return this.dataClass.joinLeft(dataClass);
  }
  static joinRight(dataClass) {
    return this.dataClass.joinRight(dataClass);
  }
  static joinFull(dataClass) {
    return this.dataClass.joinFull(dataClass);
  }
  static joinOn(leftField, rightField) {
    return this.dataClass.joinOn(leftField, rightField);
  }
  static query() {
    return this.dataClass.query();
  }
  static where(field, op, value = undefined, case_ins = false) {
    return this.dataClass.where(field, op, value, case_ins);
  }
  static whereExists(subQry) {
    return this.dataClass.whereExists(subQry);
  }
  static having(field, op, value = undefined, case_ins = false) {
    return this.dataClass.having(field, op, value, case_ins);
  }
  static orderBy( field, order = SortOrder.Asc ) {
    return this.dataClass.orderBy(field, order);
  }
  static groupBy( field ) {
    return this.dataClass.groupBy(field);
  }
  static limit( limit ) {
    return this.dataClass.limit( limit );
  }
  static offset( offset ) {
    return this.dataClass.offset( offset );
  }
  static select( ...fields ) {
    return this.dataClass.select( ...fields );
  }
  static selectAsync( ...fields ) {
    return this.dataClass.selectAsync( ...fields );
  }
  static selectDistinct( ...fields ) {
    return this.dataClass.selectDistinct( ...fields );
  }
  static selectDistinctAsync( ...fields ) {
    return this.dataClass.selectDistinctAsync( ...fields );
  }
  static get openBracket() {
    return this.dataClass.openBracket;
  }
  static get instances() {
    let insts = [];
    let all = __app.__instances;
    for (let i=0; i<all.length; i++)
      if (all[i] instanceof this)
        insts.push(all[i]);
    return insts;
  }
  static runOnServer(appArgs, wait = true) {
    if (!(typeof appArgs === 'string' || appArgs instanceof String))
       appArgs = JSON.stringify(appArgs);
    let desc = __App.__descMap.get(this.name);
    let res = this.__runOnServer(desc?.__name, appArgs, wait);
    try {
        return JSON.parse(res);
    } catch (e) {
        return res;
    }
  }
  static async runOnServerAsync(appArgs, wait = true) {
    if (!(typeof appArgs === 'string' || appArgs instanceof String))
       appArgs = JSON.stringify(appArgs);
    let desc = __App.__descMap.get(this.name);
    let res = await this.__runOnServerAsync(desc?.__name, appArgs, wait);
    try {
        return JSON.parse(res);
    } catch (e) {
        return res;
    }
  }
}
var __Apps = __apps;

class __Grantee extends __grantee {
  static get availableRights() {
    return this.dataClass.availableRights;
  }
  static get maximumRight() {
    return this.dataClass.maximumRight;
  }
  static get rights() {
    return this.dataClass.rights;
  }
  static checkRight( right ) {
    return this.dataClass.checkRight( right );
  }
  static grantRights( grantee, allow, deny ) {
    return this.dataClass.grantRights( grantee, allow, deny );
  }
  static revokeRights( grantee ) {
    return this.dataClass.revokeRights( grantee );
  }
  get displayName() {
    return `${this.name}` + ( this.label ? ` (${this.label}) `: `` );
  }
  static get all() {
    return this.dataClass.all;
  }
  static as(alias) {
    return this.dataClass.as(alias);
  }
  static join(dataClass) {
    return this.dataClass.join(dataClass);
  }
  static joinLeft(dataClass) {
    return this.dataClass.joinLeft(dataClass);
  }
  static joinRight(dataClass) {
    return this.dataClass.joinRight(dataClass);
  }
  static joinFull(dataClass) {
    return this.dataClass.joinFull(dataClass);
  }
  static joinOn(leftField, rightField) {
    return this.dataClass.joinOn(leftField, rightField);
  }
  static query() {
    return this.dataClass.query();
  }
  static where(field, op, value = undefined, case_ins = false) {
    return this.dataClass.where(field, op, value, case_ins);
  }
  static whereExists(subQry) {
    return this.dataClass.whereExists(subQry);
  }
  static having(field, op, value = undefined, case_ins = false) {
    return this.dataClass.having(field, op, value, case_ins);
  }
  static orderBy( field, order = SortOrder.Asc ) {
    return this.dataClass.orderBy(field, order);
  }
  static groupBy( field ) {
    return this.dataClass.groupBy(field);
  }
  static limit( limit ) {
    return this.dataClass.limit( limit );
  }
  static offset( offset ) {
    return this.dataClass.offset( offset );
  }
  static select( ...fields ) {
    return this.dataClass.select( ...fields );
  }
  static selectAsync( ...fields ) {
    return this.dataClass.selectAsync( ...fields );
  }
  static selectDistinct( ...fields ) {
    return this.dataClass.selectDistinct( ...fields );
  }
  static selectDistinctAsync( ...fields ) {
    return this.dataClass.selectDistinctAsync( ...fields );
  }
  static get openBracket() {
    return this.dataClass.openBracket;
  }
}

var __Grantees = __grantees;
class __Query extends __query {
  join(dataClass) { return this.__join(__queryGetClassSafe(dataClass)); }
  joinLeft(dataClass) { return this.__joinLeft(__queryGetClassSafe(dataClass)); }
  joinRight(dataClass) { return this.__joinRight(__queryGetClassSafe(dataClass)); }
  joinFull(dataClass) { return this.__joinFull(__queryGetClassSafe(dataClass)); }
}
function alert(text) {
  ui.alert(text);
}
function confirm(text) {
  return ui.confirm(text);
}
function prompt(text, defaultInput) {
  return ui.prompt(text, defaultInput);
}
function performLocalization(localization, literals, ...values) {
  var text = "";
  for(let i = 0; i < literals.length; i++) {
    text += literals[i];
    if(i < values.length)
      text += `{${i}}`;
  }
  text = localization.__(text);
  let i = 0;
  for(let val of values)
    text = text.replace(`{${i++}}`, val);
  return text;
}
function localize(literals, ...values) {
  return performLocalization(App.localization, literals, ...values);
}
function executePriorityBlock( funcWithoutUICalls ) {
    quorvane.jsHighPriority = true;
    try {
       var result = funcWithoutUICalls();
       var isPromise = result instanceof Promise;
       if(isPromise)
         return result.then(v => quorvane.jsHighPriority = false);
       else
         return result;
    }
    finally {
        if(!isPromise)
            quorvane.jsHighPriority = false;
    }
}

var localStorage = new LocalStorage();
var sessionStorage = new SessionStorage();

UINavigationNodes.prototype[Symbol.iterator] = function () {
  var _self = this;
  var _index = 0;
  var _length = this.length;
  return {
    next: function() {
      if( _index < _length )
        return { value: _self[_index++], done: false }
      else
        return { done: true }
     }
  }
}

Storages.prototype[Symbol.iterator] = function () {
  var _self = this;
  var _index = 0;
  var _length = this.length;
  return {
    next: function() {
      if( _index < _length )
        return { value: _self[_index++], done: false }
      else
        return { done: true }
     }
  }
}

Generators.prototype[Symbol.iterator] = function () {
  var _self = this;
  var _index = 0;
  var _length = this.length;
  return {
    next: function() {
      if( _index < _length )
        return { value: _self[_index++], done: false }
      else
        return { done: true }
     }
  }
}

__grantees.prototype[Symbol.iterator] = function() {
    var _self = this;
    var _index = 0;
    var _length = this?.length ?? 0;
    return {
      next: function() {
        if( _index < _length )
          return { value: _self[_index++], done: false }
        else
          return { done: true }
       }
    }
}
__grantees.prototype.push = function( r ) {
    if( r && (typeof r[Symbol.iterator] === "function") )
        for(let a of r) this.append(a);
    else
        this.append(r);
    return this.length;
}
__grantees.prototype.filter = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var r = this.__clone ? this.__clone() : new this.constructor();
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          if( f(e, i, this) )
            r.push(e);
      }
      return r;
    }
}
__grantees.prototype.map = function( f/*function(element)*/ ) {
    var r = [];
    for(let e of this)
      if(e)
        r.push(f(e));
    return r;
}
__grantees.prototype.find = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        var e = this[i];
        if(e)
          if( f(e, i, this) )
            return e;
      }
    }
}
__grantees.prototype.ids = function() {
    var r = [];
    for(let e of this)
      if(e)
        r.push(e.id);
    return r;
}
__grantees.prototype.findIndex = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(var i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          if( f(e, i, this) )
            return i;
      }
    }
    return -1;
}
__grantees.prototype.every = function( f/*function(currentValue, index, arr)*/ ) {
    var r = true;
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          r = r && f(e, i, this);
      }
    }
    return r;
}
__grantees.prototype.some = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e && f(e, i, this))
          return true;
      }
    }
    return false;
}
__grantees.prototype.forEach = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          f(e, i, this);
      }
    }
}
__grantees.prototype.includes = function( element, start = 0 ) {
    if( this ) {
      var s = start >= 0 ? start : (this.length - 1 + start);
      var e = this.length;
      for(let i = s; i < e; i++)
        if(this[i] == element)
          return true;
    }
    return false;
}
__grantees.prototype.indexOf = function( element, start = 0 ) {
    if( this ) {
      var s = start >= 0 ? start : (this.length - 1 + start);
      var e = this.length;
      for(var i = s; i < e; i++)
        if(this[i] == element)
          return i;
    }
    return -1;
}
__grantees.prototype.lastIndexOf = function( element, start ) {
    if( this ) {
      var e = this.length - 1;
      if( start != undefined )
        e = start >= 0 ? start : (this.length - 1 + start);
      for(var i = e; i > -1; i--)
        if(this[i] == element)
          return i;
    }
    return -1;
}
__grantees.prototype.reduce = function( f/*function(total, currentValue, currentIndex, arr)*/, initialValue ) {
    var r = initialValue;
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          if( i == 0 && r == undefined )
            r = f(r, e, i, this);
          else
            r = r + f(r, e, i, this);
      }
    }
    return r;
}
__grantees.prototype.reduceRight = function( f/*(total, currentValue, currentIndex, arr)*/, initialValue ) {
    var r = initialValue;
    if( this ) {
      var l = this.length-1;
      for(let i = l; i > -1; i--) {
        let e = this[i];
        if(e)
          if( i == 0 && r == undefined )
            r = f(r, e, i, this);
          else
            r = r + f(r, e, i, this);
      }
    }
    return r;
}
__grantees.prototype.shift = function() {
    if( this?.length > 0 ) {
      var e = this[0];
      e.detach();
      return e;
    }
}
__grantees.prototype.pop = function() {
    if( this ) {
      var i = this.length-1;
      if( i >= 0 ) {
        var e = this[i];
        e.detach();
        return e;
      }
    }
}
__grantees.prototype.first = function() {
    if( this?.length > 0 ) 
      return this[0];
    else
      return undefined;
}
__grantees.prototype.last = function() {
    if( this ) {
      var i = this.length-1;
      if( i >= 0 )
        return this[i];
      else
        return undefined;
    }
}
__grantees.prototype.concat = function( ...arrays ) {
    if( this ) {
      var r = this.__clone ? this.__clone() : new this.constructor();
      for(let a of this)
        r.push(a); 
      for(let a of arrays)
        if(a instanceof __grantees)
            for(let b of a) r.push(b);
        else
            r.push(a);
      return r;
    }
}
__grantees.prototype.slice = function(start = 0, end) {
    if( this ) {
      var r = this.__clone ? this.__clone() : new this.constructor();
      let s = start >= 0 ? start : (this.length - 1 + start);
      let e = this.length-1;
      if( end != undefined )
        e = end >= 0 ? end : (this.length - 1 + end);
      for(let i = s; i <= e; i++) {
        let e = this[i];
        if(e)
          r.push(e);
      }
      return r;
    }
}
__grantees.prototype.splice = function(index, howmany, ...records) {
    if( this ) {
      let s = index >= 0 ? index : (this.length - 1 + index);
      let e = s + Math.min(howmany, this.length - 1 - s);
      for(let i = e-1; i >= s; i--)
        this[i].detach();
      if(records)
         for(let r of records) this.push(r);
      return this;
    }
}

__records.prototype[Symbol.iterator] = function() {
    var _self = this;
    var _index = 0;
    var _length = this?.length ?? 0;
    return {
      next: function() {
        if( _index < _length )
          return { value: _self[_index++], done: false }
        else
          return { done: true }
       }
    }
}
__records.prototype.push = function( r ) {
    if( r && (typeof r[Symbol.iterator] === "function") )
        for(let a of r) this.append(a);
    else
        this.append(r);
    return this.length;
}
__records.prototype.filter = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var r = this.__clone ? this.__clone() : new this.constructor();
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          if( f(e, i, this) )
            r.push(e);
      }
      return r;
    }
}
__records.prototype.map = function( f/*function(element)*/ ) {
    var r = [];
    for(let e of this)
      if(e)
        r.push(f(e));
    return r;
}
__records.prototype.find = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        var e = this[i];
        if(e)
          if( f(e, i, this) )
            return e;
      }
    }
}
__records.prototype.ids = function() {
    var r = [];
    for(let e of this)
      if(e)
        r.push(e.id);
    return r;
}
__records.prototype.findIndex = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(var i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          if( f(e, i, this) )
            return i;
      }
    }
    return -1;
}
__records.prototype.every = function( f/*function(currentValue, index, arr)*/ ) {
    var r = true;
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          r = r && f(e, i, this);
      }
    }
    return r;
}
__records.prototype.some = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e && f(e, i, this))
          return true;
      }
    }
    return false;
}
__records.prototype.forEach = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          f(e, i, this);
      }
    }
}
__records.prototype.includes = function( element, start = 0 ) {
    if( this ) {
      var s = start >= 0 ? start : (this.length - 1 + start);
      var e = this.length;
      for(let i = s; i < e; i++)
        if(this[i] == element)
          return true;
    }
    return false;
}
__records.prototype.indexOf = function( element, start = 0 ) {
    if( this ) {
      var s = start >= 0 ? start : (this.length - 1 + start);
      var e = this.length;
      for(var i = s; i < e; i++)
        if(this[i] == element)
          return i;
    }
    return -1;
}
__records.prototype.lastIndexOf = function( element, start ) {
    if( this ) {
      var e = this.length - 1;
      if( start != undefined )
        e = start >= 0 ? start : (this.length - 1 + start);
      for(var i = e; i > -1; i--)
        if(this[i] == element)
          return i;
    }
    return -1;
}
__records.prototype.reduce = function( f/*function(total, currentValue, currentIndex, arr)*/, initialValue ) {
    var r = initialValue;
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          if( i == 0 && r == undefined )
            r = f(r, e, i, this);
          else
            r = r + f(r, e, i, this);
      }
    }
    return r;
}
__records.prototype.reduceRight = function( f/*(total, currentValue, currentIndex, arr)*/, initialValue ) {
    var r = initialValue;
    if( this ) {
      var l = this.length-1;
      for(let i = l; i > -1; i--) {
        let e = this[i];
        if(e)
          if( i == 0 && r == undefined )
            r = f(r, e, i, this);
          else
            r = r + f(r, e, i, this);
      }
    }
    return r;
}
__records.prototype.shift = function() {
    if( this?.length > 0 ) {
      var e = this[0];
      e.detach();
      return e;
    }
}
__records.prototype.pop = function() {
    if( this ) {
      var i = this.length-1;
      if( i >= 0 ) {
        var e = this[i];
        e.detach();
        return e;
      }
    }
}
__records.prototype.first = function() {
    if( this?.length > 0 ) 
      return this[0];
    else
      return undefined;
}
__records.prototype.last = function() {
    if( this ) {
      var i = this.length-1;
      if( i >= 0 )
        return this[i];
      else
        return undefined;
    }
}
__records.prototype.concat = function( ...arrays ) {
    if( this ) {
      var r = this.__clone ? this.__clone() : new this.constructor();
      for(let a of this)
        r.push(a); 
      for(let a of arrays)
        if(a instanceof __records)
            for(let b of a) r.push(b);
        else
            r.push(a);
      return r;
    }
}
__records.prototype.slice = function(start = 0, end) {
    if( this ) {
      var r = this.__clone ? this.__clone() : new this.constructor();
      let s = start >= 0 ? start : (this.length - 1 + start);
      let e = this.length-1;
      if( end != undefined )
        e = end >= 0 ? end : (this.length - 1 + end);
      for(let i = s; i <= e; i++) {
        let e = this[i];
        if(e)
          r.push(e);
      }
      return r;
    }
}
__records.prototype.splice = function(index, howmany, ...records) {
    if( this ) {
      let s = index >= 0 ? index : (this.length - 1 + index);
      let e = s + Math.min(howmany, this.length - 1 - s);
      for(let i = e-1; i >= s; i--)
        this[i].detach();
      if(records)
         for(let r of records) this.push(r);
      return this;
    }
}

__apps.prototype[Symbol.iterator] = function() {
    var _self = this;
    var _index = 0;
    var _length = this?.length ?? 0;
    return {
      next: function() {
        if( _index < _length )
          return { value: _self[_index++], done: false }
        else
          return { done: true }
       }
    }
}
__apps.prototype.push = function( r ) {
    if( r && (typeof r[Symbol.iterator] === "function") )
        for(let a of r) this.append(a);
    else
        this.append(r);
    return this.length;
}
__apps.prototype.filter = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var r = this.__clone ? this.__clone() : new this.constructor();
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          if( f(e, i, this) )
            r.push(e);
      }
      return r;
    }
}
__apps.prototype.map = function( f/*function(element)*/ ) {
    var r = [];
    for(let e of this)
      if(e)
        r.push(f(e));
    return r;
}
__apps.prototype.find = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        var e = this[i];
        if(e)
          if( f(e, i, this) )
            return e;
      }
    }
}
__apps.prototype.findRecursive = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        var e = this[i];
        if( e && f(e, i, this) )
          return e;
        if(e && e.children && e.children.findRecursive) {
          e = e.children.findRecursive(f);
          if(e)
            return e;
        }
      }
    }
}
__apps.prototype.ids = function() {
    var r = [];
    for(let e of this)
      if(e)
        r.push(e.id);
    return r;
}
__apps.prototype.findIndex = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(var i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          if( f(e, i, this) )
            return i;
      }
    }
    return -1;
}
__apps.prototype.every = function( f/*function(currentValue, index, arr)*/ ) {
    var r = true;
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          r = r && f(e, i, this);
      }
    }
    return r;
}
__apps.prototype.some = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e && f(e, i, this))
          return true;
      }
    }
    return false;
}
__apps.prototype.forEach = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          f(e, i, this);
      }
    }
}
__apps.prototype.forEachRecursive = function( f/*function(el, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          f(e, i, this);
        if(e && e.children && e.children.forEachRecursive) 
          e.children.forEachRecursive(f);
      }
    }
}
__apps.prototype.includes = function( element, start = 0 ) {
    if( this ) {
      var s = start >= 0 ? start : (this.length - 1 + start);
      var e = this.length;
      for(let i = s; i < e; i++)
        if(this[i] == element)
          return true;
    }
    return false;
}
__apps.prototype.indexOf = function( element, start = 0 ) {
    if( this ) {
      var s = start >= 0 ? start : (this.length - 1 + start);
      var e = this.length;
      for(var i = s; i < e; i++)
        if(this[i] == element)
          return i;
    }
    return -1;
}
__apps.prototype.lastIndexOf = function( element, start ) {
    if( this ) {
      var e = this.length - 1;
      if( start != undefined )
        e = start >= 0 ? start : (this.length - 1 + start);
      for(var i = e; i > -1; i--)
        if(this[i] == element)
          return i;
    }
    return -1;
}
__apps.prototype.reduce = function( f/*function(total, currentValue, currentIndex, arr)*/, initialValue ) {
    var r = initialValue;
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          if( i == 0 && r == undefined )
            r = f(r, e, i, this);
          else
            r = r + f(r, e, i, this);
      }
    }
    return r;
}
__apps.prototype.reduceRight = function( f/*(total, currentValue, currentIndex, arr)*/, initialValue ) {
    var r = initialValue;
    if( this ) {
      var l = this.length-1;
      for(let i = l; i > -1; i--) {
        let e = this[i];
        if(e)
          if( i == 0 && r == undefined )
            r = f(r, e, i, this);
          else
            r = r + f(r, e, i, this);
      }
    }
    return r;
}
__apps.prototype.shift = function() {
    if( this?.length > 0 ) {
      var e = this[0];
      e.detach();
      return e;
    }
}
__apps.prototype.pop = function() {
    if( this ) {
      var i = this.length-1;
      if( i >= 0 ) {
        var e = this[i];
        e.detach();
        return e;
      }
    }
}
__apps.prototype.first = function() {
    if( this?.length > 0 ) 
      return this[0];
    else
      return undefined;
}
__apps.prototype.last = function() {
    if( this ) {
      var i = this.length-1;
      if( i >= 0 )
        return this[i];
      else
        return undefined;
    }
}
__apps.prototype.concat = function( ...arrays ) {
    if( this ) {
      var r = this.__clone ? this.__clone() : new this.constructor();
      for(let a of this)
        r.push(a); 
      for(let a of arrays)
        if(a instanceof __apps)
            for(let b of a) r.push(b);
        else
            r.push(a);
      return r;
    }
}
__apps.prototype.slice = function(start = 0, end) {
    if( this ) {
      var r = this.__clone ? this.__clone() : new this.constructor();
      let s = start >= 0 ? start : (this.length - 1 + start);
      let e = this.length-1;
      if( end != undefined )
        e = end >= 0 ? end : (this.length - 1 + end);
      for(let i = s; i <= e; i++) {
        let e = this[i];
        if(e)
          r.push(e);
      }
      return r;
    }
}
__apps.prototype.splice = function(index, howmany, ...records) {
    if( this ) {
      let s = index >= 0 ? index : (this.length - 1 + index);
      let e = s + Math.min(howmany, this.length - 1 - s);
      for(let i = e-1; i >= s; i--)
        this[i].detach();
      if(records)
         for(let r of records) this.push(r);
      return this;
    }
}

DocumentFiles.prototype[Symbol.iterator] = function() {
    var _self = this;
    var _index = 0;
    var _length = this?.length ?? 0;
    return {
      next: function() {
        if( _index < _length )
          return { value: _self[_index++], done: false }
        else
          return { done: true }
       }
    }
}
DocumentFiles.prototype.push = function( r ) {
    if( r && (typeof r[Symbol.iterator] === "function") )
        for(let a of r) this.append(a);
    else
        this.append(r);
    return this.length;
}
DocumentFiles.prototype.filter = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var r = this.__clone ? this.__clone() : new this.constructor();
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          if( f(e, i, this) )
            r.push(e);
      }
      return r;
    }
}
DocumentFiles.prototype.map = function( f/*function(element)*/ ) {
    var r = [];
    for(let e of this)
      if(e)
        r.push(f(e));
    return r;
}
DocumentFiles.prototype.find = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        var e = this[i];
        if(e)
          if( f(e, i, this) )
            return e;
      }
    }
}
DocumentFiles.prototype.findRecursive = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        var e = this[i];
        if( e && f(e, i, this) )
          return e;
        if(e && e.files && e.files.findRecursive) {
          e = e.files.findRecursive(f);
          if(e)
            return e;
        }
      }
    }
}
DocumentFiles.prototype.ids = function() {
    var r = [];
    for(let e of this)
      if(e)
        r.push(e.id);
    return r;
}
DocumentFiles.prototype.findIndex = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(var i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          if( f(e, i, this) )
            return i;
      }
    }
    return -1;
}
DocumentFiles.prototype.every = function( f/*function(currentValue, index, arr)*/ ) {
    var r = true;
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          r = r && f(e, i, this);
      }
    }
    return r;
}
DocumentFiles.prototype.some = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e && f(e, i, this))
          return true;
      }
    }
    return false;
}
DocumentFiles.prototype.forEach = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          f(e, i, this);
      }
    }
}
DocumentFiles.prototype.forEachRecursive = function( f/*function(el, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          f(e, i, this);
        if(e && e.files && e.files.forEachRecursive) 
          e.files.forEachRecursive(f);
      }
    }
}
DocumentFiles.prototype.includes = function( element, start = 0 ) {
    if( this ) {
      var s = start >= 0 ? start : (this.length - 1 + start);
      var e = this.length;
      for(let i = s; i < e; i++)
        if(this[i] == element)
          return true;
    }
    return false;
}
DocumentFiles.prototype.indexOf = function( element, start = 0 ) {
    if( this ) {
      var s = start >= 0 ? start : (this.length - 1 + start);
      var e = this.length;
      for(var i = s; i < e; i++)
        if(this[i] == element)
          return i;
    }
    return -1;
}
DocumentFiles.prototype.lastIndexOf = function( element, start ) {
    if( this ) {
      var e = this.length - 1;
      if( start != undefined )
        e = start >= 0 ? start : (this.length - 1 + start);
      for(var i = e; i > -1; i--)
        if(this[i] == element)
          return i;
    }
    return -1;
}
DocumentFiles.prototype.reduce = function( f/*function(total, currentValue, currentIndex, arr)*/, initialValue ) {
    var r = initialValue;
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          if( i == 0 && r == undefined )
            r = f(r, e, i, this);
          else
            r = r + f(r, e, i, this);
      }
    }
    return r;
}
DocumentFiles.prototype.reduceRight = function( f/*(total, currentValue, currentIndex, arr)*/, initialValue ) {
    var r = initialValue;
    if( this ) {
      var l = this.length-1;
      for(let i = l; i > -1; i--) {
        let e = this[i];
        if(e)
          if( i == 0 && r == undefined )
            r = f(r, e, i, this);
          else
            r = r + f(r, e, i, this);
      }
    }
    return r;
}
DocumentFiles.prototype.shift = function() {
    if( this?.length > 0 ) {
      var e = this[0];
      e.detach();
      return e;
    }
}
DocumentFiles.prototype.pop = function() {
    if( this ) {
      var i = this.length-1;
      if( i >= 0 ) {
        var e = this[i];
        e.detach();
        return e;
      }
    }
}
DocumentFiles.prototype.first = function() {
    if( this?.length > 0 ) 
      return this[0];
    else
      return undefined;
}
DocumentFiles.prototype.last = function() {
    if( this ) {
      var i = this.length-1;
      if( i >= 0 )
        return this[i];
      else
        return undefined;
    }
}
DocumentFiles.prototype.concat = function( ...arrays ) {
    if( this ) {
      var r = this.__clone ? this.__clone() : new this.constructor();
      for(let a of this)
        r.push(a); 
      for(let a of arrays)
        if(a instanceof DocumentFiles)
            for(let b of a) r.push(b);
        else
            r.push(a);
      return r;
    }
}
DocumentFiles.prototype.slice = function(start = 0, end) {
    if( this ) {
      var r = this.__clone ? this.__clone() : new this.constructor();
      let s = start >= 0 ? start : (this.length - 1 + start);
      let e = this.length-1;
      if( end != undefined )
        e = end >= 0 ? end : (this.length - 1 + end);
      for(let i = s; i <= e; i++) {
        let e = this[i];
        if(e)
          r.push(e);
      }
      return r;
    }
}
DocumentFiles.prototype.splice = function(index, howmany, ...records) {
    if( this ) {
      let s = index >= 0 ? index : (this.length - 1 + index);
      let e = s + Math.min(howmany, this.length - 1 - s);
      for(let i = e-1; i >= s; i--)
        this[i].detach();
      if(records)
         for(let r of records) this.push(r);
      return this;
    }
}

Storages.prototype[Symbol.iterator] = function() {
    var _self = this;
    var _index = 0;
    var _length = this?.length ?? 0;
    return {
      next: function() {
        if( _index < _length )
          return { value: _self[_index++], done: false }
        else
          return { done: true }
       }
    }
}
Storages.prototype.push = function( r ) {
    if( r && (typeof r[Symbol.iterator] === "function") )
        for(let a of r) this.append(a);
    else
        this.append(r);
    return this.length;
}
Storages.prototype.filter = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var r = this.__clone ? this.__clone() : new this.constructor();
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          if( f(e, i, this) )
            r.push(e);
      }
      return r;
    }
}
Storages.prototype.map = function( f/*function(element)*/ ) {
    var r = [];
    for(let e of this)
      if(e)
        r.push(f(e));
    return r;
}
Storages.prototype.find = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        var e = this[i];
        if(e)
          if( f(e, i, this) )
            return e;
      }
    }
}
Storages.prototype.ids = function() {
    var r = [];
    for(let e of this)
      if(e)
        r.push(e.id);
    return r;
}
Storages.prototype.findIndex = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(var i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          if( f(e, i, this) )
            return i;
      }
    }
    return -1;
}
Storages.prototype.every = function( f/*function(currentValue, index, arr)*/ ) {
    var r = true;
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          r = r && f(e, i, this);
      }
    }
    return r;
}
Storages.prototype.some = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e && f(e, i, this))
          return true;
      }
    }
    return false;
}
Storages.prototype.forEach = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          f(e, i, this);
      }
    }
}
Storages.prototype.includes = function( element, start = 0 ) {
    if( this ) {
      var s = start >= 0 ? start : (this.length - 1 + start);
      var e = this.length;
      for(let i = s; i < e; i++)
        if(this[i] == element)
          return true;
    }
    return false;
}
Storages.prototype.indexOf = function( element, start = 0 ) {
    if( this ) {
      var s = start >= 0 ? start : (this.length - 1 + start);
      var e = this.length;
      for(var i = s; i < e; i++)
        if(this[i] == element)
          return i;
    }
    return -1;
}
Storages.prototype.lastIndexOf = function( element, start ) {
    if( this ) {
      var e = this.length - 1;
      if( start != undefined )
        e = start >= 0 ? start : (this.length - 1 + start);
      for(var i = e; i > -1; i--)
        if(this[i] == element)
          return i;
    }
    return -1;
}
Storages.prototype.reduce = function( f/*function(total, currentValue, currentIndex, arr)*/, initialValue ) {
    var r = initialValue;
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          if( i == 0 && r == undefined )
            r = f(r, e, i, this);
          else
            r = r + f(r, e, i, this);
      }
    }
    return r;
}
Storages.prototype.reduceRight = function( f/*(total, currentValue, currentIndex, arr)*/, initialValue ) {
    var r = initialValue;
    if( this ) {
      var l = this.length-1;
      for(let i = l; i > -1; i--) {
        let e = this[i];
        if(e)
          if( i == 0 && r == undefined )
            r = f(r, e, i, this);
          else
            r = r + f(r, e, i, this);
      }
    }
    return r;
}
Storages.prototype.shift = function() {
    if( this?.length > 0 ) {
      var e = this[0];
      e.detach();
      return e;
    }
}
Storages.prototype.pop = function() {
    if( this ) {
      var i = this.length-1;
      if( i >= 0 ) {
        var e = this[i];
        e.detach();
        return e;
      }
    }
}
Storages.prototype.first = function() {
    if( this?.length > 0 ) 
      return this[0];
    else
      return undefined;
}
Storages.prototype.last = function() {
    if( this ) {
      var i = this.length-1;
      if( i >= 0 )
        return this[i];
      else
        return undefined;
    }
}
Storages.prototype.concat = function( ...arrays ) {
    if( this ) {
      var r = this.__clone ? this.__clone() : new this.constructor();
      for(let a of this)
        r.push(a); 
      for(let a of arrays)
        if(a instanceof Storages)
            for(let b of a) r.push(b);
        else
            r.push(a);
      return r;
    }
}
Storages.prototype.slice = function(start = 0, end) {
    if( this ) {
      var r = this.__clone ? this.__clone() : new this.constructor();
      let s = start >= 0 ? start : (this.length - 1 + start);
      let e = this.length-1;
      if( end != undefined )
        e = end >= 0 ? end : (this.length - 1 + end);
      for(let i = s; i <= e; i++) {
        let e = this[i];
        if(e)
          r.push(e);
      }
      return r;
    }
}
Storages.prototype.splice = function(index, howmany, ...records) {
    if( this ) {
      let s = index >= 0 ? index : (this.length - 1 + index);
      let e = s + Math.min(howmany, this.length - 1 - s);
      for(let i = e-1; i >= s; i--)
        this[i].detach();
      if(records)
         for(let r of records) this.push(r);
      return this;
    }
}

Attributes.prototype[Symbol.iterator] = function() {
    var _self = this;
    var _index = 0;
    var _length = this?.length ?? 0;
    return {
      next: function() {
        if( _index < _length )
          return { value: _self[_index++], done: false }
        else
          return { done: true }
       }
    }
}
Attributes.prototype.push = function( r ) {
    if( r && (typeof r[Symbol.iterator] === "function") )
        for(let a of r) this.append(a);
    else
        this.append(r);
    return this.length;
}
Attributes.prototype.filter = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var r = this.__clone ? this.__clone() : new this.constructor();
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          if( f(e, i, this) )
            r.push(e);
      }
      return r;
    }
}
Attributes.prototype.map = function( f/*function(element)*/ ) {
    var r = [];
    for(let e of this)
      if(e)
        r.push(f(e));
    return r;
}
Attributes.prototype.find = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        var e = this[i];
        if(e)
          if( f(e, i, this) )
            return e;
      }
    }
}
Attributes.prototype.findRecursive = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        var e = this[i];
        if( e && f(e, i, this) )
          return e;
        if(e && e.attributes && e.attributes.findRecursive) {
          let r = e.attributes.findRecursive(f);
          if(r)
            return r;
        }
        if(e && e.subattributes && e.subattributes.findRecursive) {
          e = e.subattributes.findRecursive(f);
          if(e)
            return e;
        }
      }
    }
}
Attributes.prototype.ids = function() {
    var r = [];
    for(let e of this)
      if(e)
        r.push(e.id);
    return r;
}
Attributes.prototype.findIndex = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(var i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          if( f(e, i, this) )
            return i;
      }
    }
    return -1;
}
Attributes.prototype.every = function( f/*function(currentValue, index, arr)*/ ) {
    var r = true;
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          r = r && f(e, i, this);
      }
    }
    return r;
}
Attributes.prototype.some = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e && f(e, i, this))
          return true;
      }
    }
    return false;
}
Attributes.prototype.forEach = function( f/*function(currentValue, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          f(e, i, this);
      }
    }
}
Attributes.prototype.forEachRecursive = function( f/*function(el, index, arr)*/ ) {
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          f(e, i, this);
        if(e && e.attributes && e.attributes.forEachRecursive) 
          e.attributes.forEachRecursive(f);
        if(e && e.subattributes && e.subattributes.forEachRecursive) 
          e.subattributes.forEachRecursive(f);
      }
    }
}
Attributes.prototype.includes = function( element, start = 0 ) {
    if( this ) {
      var s = start >= 0 ? start : (this.length - 1 + start);
      var e = this.length;
      for(let i = s; i < e; i++)
        if(this[i] == element)
          return true;
    }
    return false;
}
Attributes.prototype.indexOf = function( element, start = 0 ) {
    if( this ) {
      var s = start >= 0 ? start : (this.length - 1 + start);
      var e = this.length;
      for(var i = s; i < e; i++)
        if(this[i] == element)
          return i;
    }
    return -1;
}
Attributes.prototype.lastIndexOf = function( element, start ) {
    if( this ) {
      var e = this.length - 1;
      if( start != undefined )
        e = start >= 0 ? start : (this.length - 1 + start);
      for(var i = e; i > -1; i--)
        if(this[i] == element)
          return i;
    }
    return -1;
}
Attributes.prototype.reduce = function( f/*function(total, currentValue, currentIndex, arr)*/, initialValue ) {
    var r = initialValue;
    if( this ) {
      var l = this.length;
      for(let i = 0; i < l; i++) {
        let e = this[i];
        if(e)
          if( i == 0 && r == undefined )
            r = f(r, e, i, this);
          else
            r = r + f(r, e, i, this);
      }
    }
    return r;
}
Attributes.prototype.reduceRight = function( f/*(total, currentValue, currentIndex, arr)*/, initialValue ) {
    var r = initialValue;
    if( this ) {
      var l = this.length-1;
      for(let i = l; i > -1; i--) {
        let e = this[i];
        if(e)
          if( i == 0 && r == undefined )
            r = f(r, e, i, this);
          else
            r = r + f(r, e, i, this);
      }
    }
    return r;
}
Attributes.prototype.shift = function() {
    if( this?.length > 0 ) {
      var e = this[0];
      e.detach();
      return e;
    }
}
Attributes.prototype.pop = function() {
    if( this ) {
      var i = this.length-1;
      if( i >= 0 ) {
        var e = this[i];
        e.detach();
        return e;
      }
    }
}
Attributes.prototype.first = function() {
    if( this?.length > 0 ) 
      return this[0];
    else
      return undefined;
}
Attributes.prototype.last = function() {
    if( this ) {
      var i = this.length-1;
      if( i >= 0 )
        return this[i];
      else
        return undefined;
    }
}
Attributes.prototype.concat = function( ...arrays ) {
    if( this ) {
      var r = this.__clone ? this.__clone() : new this.constructor();
      for(let a of this)
        r.push(a); 
      for(let a of arrays)
        if(a instanceof Attributes)
            for(let b of a) r.push(b);
        else
            r.push(a);
      return r;
    }
}
Attributes.prototype.slice = function(start = 0, end) {
    if( this ) {
      var r = this.__clone ? this.__clone() : new this.constructor();
      let s = start >= 0 ? start : (this.length - 1 + start);
      let e = this.length-1;
      if( end != undefined )
        e = end >= 0 ? end : (this.length - 1 + end);
      for(let i = s; i <= e; i++) {
        let e = this[i];
        if(e)
          r.push(e);
      }
      return r;
    }
}
Attributes.prototype.splice = function(index, howmany, ...records) {
    if( this ) {
      let s = index >= 0 ? index : (this.length - 1 + index);
      let e = s + Math.min(howmany, this.length - 1 - s);
      for(let i = e-1; i >= s; i--)
        this[i].detach();
      if(records)
         for(let r of records) this.push(r);
      return this;
    }
}

__register_class_derived_from___class("", "__Class", __Class);
__register_class_derived_from___record("", "__Record", __Record);
__register_class_derived_from___app("", "__App", __App);
__register_class_derived_from___grantee("", "__Grantee", __Grantee);
__register_class_derived_from___query("", "__Query", __Query);

