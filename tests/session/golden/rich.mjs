import {Doc, Docs, Doc__Class, Doc__LookupField} from "class:Doc";
import {Editor} from "quorvane:x.y.Editor";
import {Search} from "quorvane:Search";
import {Person, Persons, Person__Class, Person__LookupField} from "class:Person";
import {Item, Items, Item__Class, Item__LookupField} from "class:Item";
import {Note, Notes, Note__Class, Note__LookupField} from "class:Note";

function L(literals, ...values) {
  return performLocalization(Task.localization, literals, ...values);
}
export class Task__Class extends Doc__Class { 
  as(alias) {
    return new Task__Class(this.classDatabaseName, this.className, alias, this.classParent);
  }
  __localization = new ObjectLocalization("TASK");
  get localization() {
    return this.__localization;
  }
  __attributesLayout = undefined;
  get attributesLayout() {
    if(!this.__attributesLayout)
      this.__attributesLayout = new Attributes(a,
		b);
    return this.__attributesLayout;
  }
  #id = undefined;
  get id() {
    if( !this.#id )
      this.#id = new __Field(this, 0, "TASK", "ID", "id", undefined);
    return this.#id;
  }
  #subject = undefined;
  get subject() {
    if( !this.#subject )
      this.#subject = new __Field(this, 1, "TASK", "SUBJECT", "subject", undefined);
    return this.#subject;
  }
  #done = undefined;
  get done() {
    if( !this.#done )
      this.#done = new __Field(this, 2, "TASK", "DONE", "done", undefined);
    return this.#done;
  }
  #assignee = undefined;
  get assignee() {
    if( !this.#assignee )
      this.#assignee = new Person__LookupField(this, 3, "TASK", "ASSIGNEE", "assignee", undefined);
    return this.#assignee;
  }
  #assigneeName = undefined;
  get assigneeName() {
    if( !this.#assigneeName )
      this.#assigneeName = new __Field(this, 4, "TASK", "ASSIGNEE_NAME", "assigneeName", undefined);
    return this.#assigneeName;
  }
  #modifiedOn = undefined;
  get modifiedOn() {
    if( !this.#modifiedOn )
      this.#modifiedOn = new __Field(this, 5, "TASK", "MDAT", "modifiedOn", undefined);
    return this.#modifiedOn;
  }
  #reviewer = undefined;
  get reviewer() {
    if( !this.#reviewer )
      this.#reviewer = new Person__LookupField(this, 6, "TASK", "REVIEWER", "reviewer", undefined);
    return this.#reviewer;
  }
  #parent = undefined;
  get parent() {
    if( !this.#parent )
      this.#parent = new Task__LookupField(this, 7, "TASK", "PARENT", "parent", undefined);
    return this.#parent;
  }
  #ghost = undefined;
  get ghost() {
    if( !this.#ghost )
      this.#ghost = new __Field(this, 8, "TASK", "GHOST", "ghost", undefined);
    return this.#ghost;
  }
  #comment = undefined;
  get comment() {
    if( !this.#comment )
      this.#comment = new __Field(this, 9, "TASK", "COMMENT", "comment", undefined);
    return this.#comment;
  }
  #big = undefined;
  get big() {
    if( !this.#big )
      this.#big = new __Field(this, 11, "TASK", "BIG", "big", undefined);
    return this.#big;
  }
  #origin = undefined;
  get origin() {
    if( !this.#origin )
      this.#origin = new Doc__LookupField(this, 12, "TASK", "ORIGIN", "origin", undefined);
    return this.#origin;
  }
  #locked = undefined;
  get locked() {
    if( !this.#locked )
      this.#locked = new __Field(this, 13, "TASK", "LOCKED", "locked", undefined);
    return this.#locked;
  }
  #items = undefined;
  get items() {
    if (!this.#items)
      this.#items = new Item__Class("ITEM", "Item", "", this);
    return this.#items;
  }
  #notes = undefined;
  get notes() {
    if (!this.#notes)
      this.#notes = new Note__Class("NOTE", "Note", "", this);
    return this.#notes;
  }
}

export class Task__LookupField extends Doc__LookupField { 
  as(alias) {
    return new Task__LookupField(this.dataClass, this.fieldIndex, this.fieldSource, this.fieldDatabaseName, this.fieldName, this.fieldParent, alias);
  }
  #id = undefined;
  get id() {
    if( !this.#id )
      this.#id = new __Field(this.dataClass, 0, "TASK", "ID", "id", this);
    return this.#id;
  }
  #subject = undefined;
  get subject() {
    if( !this.#subject )
      this.#subject = new __Field(this.dataClass, 1, "TASK", "SUBJECT", "subject", this);
    return this.#subject;
  }
  #done = undefined;
  get done() {
    if( !this.#done )
      this.#done = new __Field(this.dataClass, 2, "TASK", "DONE", "done", this);
    return this.#done;
  }
  #assignee = undefined;
  get assignee() {
    if( !this.#assignee )
      this.#assignee = new Person__LookupField(this.dataClass, 3, "TASK", "ASSIGNEE", "assignee", this);
    return this.#assignee;
  }
  #assigneeName = undefined;
  get assigneeName() {
    if( !this.#assigneeName )
      this.#assigneeName = new __Field(this.dataClass, 4, "TASK", "ASSIGNEE_NAME", "assigneeName", this);
    return this.#assigneeName;
  }
  #modifiedOn = undefined;
  get modifiedOn() {
    if( !this.#modifiedOn )
      this.#modifiedOn = new __Field(this.dataClass, 5, "TASK", "MDAT", "modifiedOn", this);
    return this.#modifiedOn;
  }
  #reviewer = undefined;
  get reviewer() {
    if( !this.#reviewer )
      this.#reviewer = new Person__LookupField(this.dataClass, 6, "TASK", "REVIEWER", "reviewer", this);
    return this.#reviewer;
  }
  #parent = undefined;
  get parent() {
    if( !this.#parent )
      this.#parent = new Task__LookupField(this.dataClass, 7, "TASK", "PARENT", "parent", this);
    return this.#parent;
  }
  #ghost = undefined;
  get ghost() {
    if( !this.#ghost )
      this.#ghost = new __Field(this.dataClass, 8, "TASK", "GHOST", "ghost", this);
    return this.#ghost;
  }
  #comment = undefined;
  get comment() {
    if( !this.#comment )
      this.#comment = new __Field(this.dataClass, 9, "TASK", "COMMENT", "comment", this);
    return this.#comment;
  }
  #big = undefined;
  get big() {
    if( !this.#big )
      this.#big = new __Field(this.dataClass, 11, "TASK", "BIG", "big", this);
    return this.#big;
  }
  #origin = undefined;
  get origin() {
    if( !this.#origin )
      this.#origin = new Doc__LookupField(this.dataClass, 12, "TASK", "ORIGIN", "origin", this);
    return this.#origin;
  }
  #locked = undefined;
  get locked() {
    if( !this.#locked )
      this.#locked = new __Field(this.dataClass, 13, "TASK", "LOCKED", "locked", this);
    return this.#locked;
  }
}

export class Task extends Doc { 
  static #dataClass = new Task__Class( "TASK", "Task" );
  constructor(dataClass = Task.#dataClass) {
    super(dataClass);
  }
  static async __initialize() {
  }
  static __uninitialize() {
    if(this.#dataClass.__attributesLayout) this.#dataClass.__attributesLayout = undefined;
    if(this.#dataClass.__localization) this.#dataClass.__localization = undefined;
    this.#dataClass = undefined;
    if(typeof globalThis.Task !== "undefined")
      globalThis.Task = undefined;
    if(typeof globalThis.Tasks !== "undefined")
      globalThis.Tasks = undefined;
  }
  static get dataClass() {
    return Task.#dataClass;
  }
  static get baseClass() {
    return Doc;
  }
  static get rootClass() {
    return Doc;
  }
  get class() {
    return Task;
  }
  get dataClass() {
    return Task.#dataClass;
  }
  static get editorApp() {
    return Editor;
  }
  static get searchApp() {
    return Search;
  }
  static get id() {
    return this.dataClass.id;
  }
  static get subject() {
    return this.dataClass.subject;
  }
  static get done() {
    return this.dataClass.done;
  }
  static get assignee() {
    return this.dataClass.assignee;
  }
  static get assigneeName() {
    return this.dataClass.assigneeName;
  }
  static get modifiedOn() {
    return this.dataClass.modifiedOn;
  }
  static get reviewer() {
    return this.dataClass.reviewer;
  }
  static get parent() {
    return this.dataClass.parent;
  }
  static get ghost() {
    return this.dataClass.ghost;
  }
  static get comment() {
    return this.dataClass.comment;
  }
  static get big() {
    return this.dataClass.big;
  }
  static get origin() {
    return this.dataClass.origin;
  }
  static get locked() {
    return this.dataClass.locked;
  }
  static get items() {
    return this.dataClass.items;
  }
  static get notes() {
    return this.dataClass.notes;
  }
  #get_id = () => this.__getV(0);
  get id() {
    return this.#get_id();
  }
  #set_id = (v) => this.__setV(0, v, AttributeRawType.Integer);
  set id(value) {
    this.#set_id(value);
  }
  #get_subject = () => this.__getV(1);
  get subject() {
    return this.#get_subject();
  }
  #set_subject = (v) => this.__setV(1, v, AttributeRawType.String);
  set subject(value) {
    this.#set_subject(value);
  }
  #get_done = () => this.__getV(2) == "T";
  get done() {
    return this.#get_done();
  }
  #set_done = (v) => this.__setV(2, __safeBoolToString(v), AttributeRawType.String);
  set done(value) {
    this.#set_done(value);
  }
  #get_assignee = () => this.__getL(3);
  get assignee() {
    return this.#get_assignee();
  }
  #set_assignee = (v) => this.__setL(3, v);
  set assignee(value) {
    this.#set_assignee(value);
  }

  #get_assigneeName = () => this.__getV(4);
  get assigneeName() {
    return this.#get_assigneeName();
  }
  #get_modifiedOn = () => this.__getV(5);
  get modifiedOn() {
    return this.#get_modifiedOn();
  }
  #get_reviewer = () => this.__getL(6);
  get reviewer() {
    return this.#get_reviewer();
  }
  #set_reviewer = (v) => this.__setL(6, v);
  set reviewer(value) {
    this.#set_reviewer(value);
  }

  #get_parent = () => this.__getL(7);
  get parent() {
    return this.#get_parent();
  }
  #set_parent = (v) => this.__setL(7, v);
  set parent(value) {
    this.#set_parent(value);
  }

  #get_ghost = () => this.__getL(8);
  get ghost() {
    return this.#get_ghost();
  }
  #set_ghost = (v) => this.__setL(8, v);
  set ghost(value) {
    this.#set_ghost(value);
  }

  #get_big = () => this.__getV(11);
  get big() {
    return this.#get_big();
  }
  #set_big = (v) => this.__setV(11, v, AttributeRawType.Integer64);
  set big(value) {
    this.#set_big(value);
  }
  #get_origin = () => this.__getL(12);
  get origin() {
    return this.#get_origin();
  }
  #set_origin = (v) => this.__setL(12, v);
  set origin(value) {
    this.#set_origin(value);
  }

  #get_locked = () => this.__getV(13);
  get locked() {
    return this.#get_locked();
  }
  get items() {
    return this.__getD(0); 
  }
  get notes() {
    return this.__getD(1); 
  }
  static get where() { return 'Task/TASK'; }
}

export class Tasks extends Docs { 
  constructor( dataClass = Task.dataClass ) {
    super( dataClass );
  }
  get class() {
    return Task;
  }
  get baseClass() {
    return Doc;
  }
  get rootClass() {
    return Doc;
  }
  get dataClass() {
    return Task.dataClass;
  }
  static Icon = 1;
}

__register_class_derived_from___record("Doc", "Task", Task, Task.dataClass);
__register_class_derived_from___records("Docs", "Tasks", Tasks);
