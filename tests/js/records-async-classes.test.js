// saveAsync of class records settles as save() does, on the main thread: a changed class (its
// edit sent, then its dependencies read again and its module unloaded), a new class (joined to
// the session's class list) and a deleted one. The class's own steps after its request touch the
// script engine and the class lists, so they run when the promise settles, never on the thread
// that sends.
(async () => {
  const { Class } = await import('class:Class');
  const count = path => JSON.parse(__testRequests(path)).length;
  const stored = name => Class.select().find(c => c.name === name);
  const run = async (how, record) => {
    if (how === 'save') {
      record.save();
      return true;
    }
    return record.saveAsync().then(() => __testOnMainThread());
  };

  // A changed class: one edit, then its dependants are looked up as save() looks them up. The
  // first save of a class reads its dependants once more than later ones do, so one save goes
  // before the two that are compared.
  const changedOutcomes = [];
  for (const how of ['save', 'save', 'saveAsync']) {
    const cls = stored('DemoContact');
    cls.description = `changed by ${how} ${changedOutcomes.length}`;
    const edits = count('/dataclass/edit');
    const reads = count('/dataclass/dependency/read');
    const onMain = await run(how, cls);
    eq([onMain, count('/dataclass/edit') - edits, cls.isModified], [true, 1, false],
       `${how}: a changed class`);
    eq(JSON.parse(__testRequests('/dataclass/edit')).pop().params.ID, cls.id, `${how}: its edit`);
    changedOutcomes.push(count('/dataclass/dependency/read') - reads);
  }
  eq(changedOutcomes[2], changedOutcomes[1], 'saveAsync of a changed class reads as save() does');

  // A new class: one add, and the session's list knows it afterwards.
  for (const how of ['save', 'saveAsync']) {
    const cls = new Class();
    cls.name = `DemoFresh_${how}`;
    cls.jsname = `demoFresh_${how}`;
    cls.label = 'Fresh';
    const adds = count('/dataclass/add');
    const onMain = await run(how, cls);
    eq([onMain, count('/dataclass/add') - adds, cls.isNew, cls.isModified], [true, 1, false, false],
       `${how}: a new class`);
    eq(stored(`DemoFresh_${how}`) !== undefined, true, `${how}: stored`);
  }

  // A deleted class: its deletion went at once; saving it afterwards settles alike both ways.
  const outcomes = [];
  for (const how of ['save', 'saveAsync']) {
    const cls = stored(`DemoFresh_${how}`);
    const deletes = count('/dataclass/delete');
    cls.delete();
    eq(count('/dataclass/delete') - deletes, 1, `${how}: the deletion`);
    const writes = count('/dataclass/add') + count('/dataclass/edit') + count('/dataclass/delete');
    let outcome;
    try {
      await run(how, cls);
      outcome = 'settled';
    } catch (e) {
      outcome = `refused: ${e.message}`;
    }
    const after = count('/dataclass/add') + count('/dataclass/edit') + count('/dataclass/delete');
    outcomes.push([outcome, after - writes, cls.isDeleted]);
    eq(stored(`DemoFresh_${how}`), undefined, `${how}: gone from the server`);
  }
  eq(outcomes[1], outcomes[0], 'saveAsync of a deleted class as save()');
})()
