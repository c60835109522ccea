// Form layouts built by scripts: constructors that read dictionaries, the label that hides,
// values and their getters, handlers that fire or set, and index-or-name access of lists.
(() => {
  // Constructors.
  throwsMsg(() => new Attribute({ width: 10, height: 2 }),
            'new Attribute(...) cannot be called with these arguments.', 'sizes alone');
  throwsMsg(() => new Attribute(7), 'new Attribute(...) cannot be called with these arguments.',
            'a number');
  throwsMsg(() => new AttributeImage(7),
            'new AttributeImage(...) cannot be called with these arguments.', 'image of a number');
  const space = new AttributeSpace(7);
  eq(space instanceof AttributeSpace, true, 'a space of a number is a new space');
  eq(space.kind, 3, 'space kind');
  eq(new AttributePanel({ width: 10 }).kind, 1, 'a kind takes any dictionary');
  throwsMsg(() => new AttributePanel({ kind: 2 }), "Attribute's 'kind' property type is invalid.",
            'a panel dictionary naming a sheet');
  const field = new Attribute({ name: 'Title', label: 'Title', value: 'x' });
  eq([field.kind, field.name, field.label, field.value], [0, 'Title', 'Title', 'x'], 'field');
  eq(field instanceof Attribute, true, 'an Attribute');

  const dictValue = new AttributeValue({ value: 3, label: 'three' });
  eq([dictValue.value, dictValue.label], [3, 'three'], 'a dictionary alone is read');
  const plain = new AttributeValue({ value: 3 }, 'label');
  eq([typeof plain.value, plain.label], ['object', 'label'], 'with a label the dictionary is the value');
  const design = new DesignPropertyValue(1, 'Binary', '', 'ImageKind.Binary');
  eq([design.value, design.label, design.identifier], [1, 'Binary', 'ImageKind.Binary'], 'design value');
  eq(design instanceof AttributeValue, true, 'a design value is an AttributeValue');

  // A constructor given an object the reader accepts as it is answers that very object, for
  // every class that reads its first argument.
  const existingValues = new AttributeValues(['x', 'y']);
  const existingList = new Attributes([{ name: 'e1' }]);
  const existingPanel = new AttributePanel({ label: 'P' });
  for (const [Class, existing] of [
    [AttributeValue, dictValue],
    [AttributeValue, design],
    [DesignPropertyValue, design],
    [AttributeValues, existingValues],
    [Attribute, field],
    [AttributePanel, existingPanel],
    [AttributeSheet, new AttributeSheet({})],
    [AttributeSpace, space],
    [AttributeButton, new AttributeButton({ label: 'B' })],
    [AttributeImage, new AttributeImage({ imageKind: 0 })],
    [AttributeHorizontalSplit, new AttributeHorizontalSplit([])],
    [Attributes, existingList],
  ]) {
    const again = new Class(existing);
    eq(again === existing, true, `new ${Class.name}(existing) is the existing object`);
    eq(again instanceof Class, true, `new ${Class.name}(existing) is still a ${Class.name}`);
  }
  eq(new AttributeValue(dictValue, 'other') === dictValue, false,
     'with a label a new value is made');
  const withChildren = new AttributePanel(existingPanel, [{ name: 'c1' }, { name: 'c2' }]);
  eq([withChildren === existingPanel, existingPanel.attributes.length], [true, 2],
     'the second argument changes the existing panel');
  const element = existingList[0];
  eq([new Attribute(element) === element, existingList[0] === element], [true, true],
     'the list still hands out the one script object of its element');

  // Label visibility.
  const labelled = new Attribute({ name: 'A', label: 'Shown' });
  labelled.label = null;
  eq(labelled.label, undefined, 'null hides the label');
  labelled.label = '';
  eq(labelled.label, '', 'an empty text shows an empty label');
  labelled.label = 5;
  eq(labelled.label, undefined, 'a number hides it too');
  const panel = new AttributePanel({ label: 'Head' });
  eq(panel.caption, 'Head', 'panel caption');
  panel.caption = undefined;
  eq(panel.caption, undefined, 'hidden caption');

  // Values and their getter.
  const choice = new Attribute({ name: 'C', values: ['a', { value: 2, label: 'two' }, 'c', 4] });
  eq(choice.values.length, 3, 'three values (a bare number is no value)');
  eq(choice.values.get(2).label, 'two', 'get by value');
  eq(choice.values.get(9), undefined, 'no such value');
  eq(choice.values[5], undefined, 'outside index reads undefined');
  throwsMsg(() => { choice.values[1] = 4; }, 'Attribute index 1 is out of bounds.',
            'values have no index setter');
  throwsMsg(() => { delete choice.values[7]; }, 'Attribute index 7 is out of bounds.',
            'delete outside');
  delete choice.values[0];
  eq(choice.values.length, 2, 'delete by index');
  choice.getValues = () => ['a', { value: 'b', label: 'B' }];
  eq(choice.values.length, 2, 'a getter answering an array gives a list of two values');
  eq(choice.values[1].label, 'B', 'its dictionary entry keeps its label');
  choice.values = 12;
  eq([choice.values, choice.getValues], [undefined, undefined], 'a number clears list and getter');

  // Setters clear their getters.
  const flags = new Attribute({ name: 'F', visible: () => false });
  eq(flags.visible, false, 'the getter answers');
  flags.visible = true;
  eq([flags.visible, flags.getVisible], [true, undefined], 'a plain value clears the getter');

  // Handlers fire or set.
  const handled = new Attribute({ name: 'H' });
  const calls = [];
  eq(handled.click(), undefined, 'no handler: nothing');
  eq(handled.click(function (a, v) { calls.push(['click', this === handled, a === handled, v]); }),
     undefined, 'no previous click handler');
  const previous = handled.buttonClick(() => calls.push(['button']));
  eq(previous, undefined, 'no previous button handler');
  eq(handled.click(), undefined, 'firing answers undefined');
  eq(calls, [['click', true, true, undefined]], 'click fired, the button handler did not');
  handled.dblClick(() => calls.push(['double']));
  handled.doubleClick();
  eq(calls.length, 2, 'doubleClick fires what dblClick stored');
  const key = () => 1;
  eq(handled.keyDown(key), undefined, 'keyDown sets');
  eq(handled.keyDown(), key, 'and answers the previous handler without firing');

  // Attributes by index or name.
  const list = new Attributes([0, 1, 2, 3, 4].map(i => ({ name: 'n' + i, value: i })));
  eq(list.length, 5, 'five attributes');
  throwsMsg(() => list.get(5), 'Attribute index 5 is out of bounds.', 'get(5) of five');
  throwsMsg(() => list.get(-1), 'Attribute index -1 is out of bounds.', 'negative get');
  throwsMsg(() => list.value(-2), 'Attribute index -2 is out of bounds.', 'negative value');
  throwsMsg(() => list.delete(-1), 'Attribute index -1 is out of bounds.', 'negative delete');
  eq(list.get('nobody'), undefined, 'an unknown name');
  throwsMsg(() => list.get(true), 'Unsupported parameter. Attribute can be accessed by index or name.',
            'a Boolean');
  eq(list.get('n3').value, 3, 'by name');
  eq(list.value(4), 4, 'value by index');
  eq(list[9], undefined, 'outside read');
  throwsMsg(() => { list[5] = { name: 'x' }; }, 'Attribute index 5 is out of bounds.', 'outside write');
  throwsMsg(() => { delete list[6]; }, 'Attribute index 6 is out of bounds.', 'outside delete');
  list[0] = { name: 'first', value: 'f' };
  eq([list.length, list[0].name], [5, 'first'], 'inside write replaces');
  list.delete('n2');
  eq(list.length, 4, 'delete by name');
  list.delete(0);
  eq(list[0].name, 'n1', 'delete by index');

  // Sheets.
  const sheet = new AttributeSheet({ activePageIndex: 1 },
                                   [{ name: 'p0' }, { name: 'p1' }, { name: 'p2' }]);
  eq(sheet.activePage.name, 'p1', 'the active page');
  sheet.activePageIndex = -1;
  eq(sheet.activePage, undefined, 'index -1');
  sheet.activePageIndex = 3;
  eq(sheet.activePage, undefined, 'index beyond the pages');

  // Panels with children and sub-attributes; parents.
  const box = new AttributePanel({ label: 'Box' }, [{ name: 'inner' }]);
  eq(box.attributes.length, 1, 'panel attributes');
  eq(box.attributes[0].parent, box, 'parent of a child');
  box.subattributes = [{ name: 's' }];
  eq(box.children.length, 1, 'children are the sub-attributes');
  box.subattributes = 'none';
  eq(box.subattributes, undefined, 'anything else clears them');
  // A sub-attributes getter may answer an Attributes object or a plain array of attributes,
  // dictionaries and fields: both read as a list.
  for (const [label, getter, names] of [
    ['an Attributes object', () => new Attributes([{ name: 'g1' }, { name: 'g2' }]), ['g1', 'g2']],
    ['a plain array', () => [{ name: 'a1' }, new Attribute({ name: 'a2' })], ['a1', 'a2']],
    ['an empty array', () => [], []],
    ['nothing', () => undefined, undefined],
  ]) {
    box.getSubattributes = getter;
    const sub = box.subattributes;
    eq(sub && [...Array(sub.length).keys()].map(i => sub[i].name), names, label);
    if (sub && sub.length) eq(sub[0].parent, box, `${label}: the list belongs to the panel`);
  }
  box.getSubattributes = () => Promise.resolve([]);
  throwsMsg(() => box.subattributes, 'Attributes getter cannot return a promise.', 'a promise');
  box.subattributes = undefined;

  // Margins.
  const m = new Attribute({ name: 'M' });
  m.margins = 4;
  eq([m.margins.left, m.margins.bottom], [4, 4], 'a number sets all sides');
  m.margins = { top: 9 };
  eq([m.margins.left, m.margins.top], [4, 9], 'an object sets the sides it names');

  // Commands.
  throwsMsg(() => new AttributeCommand('Go', 'icon', 'F2'),
            'Cannot create AttributeCommand with these arguments. Use new AttributeCommand( labelOrDict, icon, command ) instead.',
            'no function');
  const run = () => 1;
  const command = new AttributeCommand('Go', 'icon', 'F2', run);
  eq([command.label, command.icon, command.shortcut, command.command === run],
     ['Go', 'icon', 'F2', true], 'command members');

  // Design properties.
  for (const a of [field, panel, sheet, space, new AttributeButton({}),
                   new AttributeImage({ imageKind: 0 }), new AttributeHorizontalSplit([])])
    eq(a.__designProperties(), [], 'empty design properties of kind ' + a.kind);

  // Fields of a data class bind attributes.
  const bound = new Attribute({ name: App.label });
  eq([bound.name, bound.label, bound.type],
     [App.label.fieldDatabaseName, App.label.fieldLabel, App.label.fieldType], 'nothing given: name, label and type of the field');
  eq(bound.defaultValue, String(App.label.fieldDefaultValue ?? ''), 'the default value as a text');
  const unlabelled = new Attribute({ name: App.label, label: false, type: 16 });
  eq([unlabelled.label, unlabelled.type], [undefined, 16], 'label false hides it; a given type stays');
  const fromList = new Attributes([App.name, { name: 'plain' }]);
  eq(fromList.length, 2, 'a field element becomes an attribute');
  eq([fromList[0].name, fromList[0].label, fromList[0].type],
     [App.name.fieldDatabaseName, App.name.fieldLabel, App.name.fieldType],
     'the element takes the field');
  eq(typeof fromList[0].width === 'number' && fromList[0].width > 0, true,
     'the element is as wide as the field holds: ' + fromList[0].width);

  // A value function is the value getter.
  const computed = new Attribute({ name: 'sum', value: a => 40 + 2 });
  eq([computed.value, typeof computed.getValue], [42, 'function'], 'value function');

  // Fonts read from dictionaries, with their style.
  const styled = new Attribute({ name: 'S', font: { name: 'Arial', size: 12, style: { bold: true } } });
  eq([styled.font.name, styled.font.size, styled.font.style.bold, styled.font.style.italic],
     ['Arial', 12, true, false], 'font and style');

  // A layout is a tree: every way of putting an attribute into a list refuses one that would
  // end up inside itself, directly or through a chain, and leaves the layout as it was, so
  // setting a value (which marks the enclosing lists) and invalidating with children still end.
  const inside = 'An attribute cannot be placed inside itself.';
  const newPanel = (caption, children) => new AttributePanel({ caption }, children);
  for (const [way, make] of [
    // way in; make() answers the attempt, the attributes it concerns and a check of the list
    ['attributes setter, itself', () => {
      const p = newPanel('p');
      return [() => { p.attributes = new Attributes([p]); }, [p], () => p.attributes];
    }],
    ['attributes setter, through a chain', () => {
      const p = newPanel('p');
      const q = newPanel('q', [p]);
      return [() => { p.attributes = new Attributes([q]); }, [p, q], () => p.attributes];
    }],
    ['sheet pages, itself', () => {
      const s = new AttributeSheet({});
      return [() => { s.pages = new Attributes([s]); }, [s], () => s.pages];
    }],
    ['subattributes setter, itself', () => {
      const q = new Attribute({ name: 'q' });
      return [() => { q.subattributes = [q]; }, [q], () => q.subattributes];
    }],
    ['subattributes setter, through a chain', () => {
      const a = new Attribute({ name: 'a' });
      const b = new Attribute({ name: 'b' });
      a.subattributes = [b];
      return [() => { b.subattributes = [a]; }, [a, b], () => b.subattributes];
    }],
    ['sub-attributes getter, itself', () => {
      const q = new Attribute({ name: 'q' });
      q.getSubattributes = () => [q];
      return [() => q.subattributes, [q], () => undefined, 'getter'];
    }],
    ['sub-attributes getter, through a chain', () => {
      const a = new Attribute({ name: 'a' });
      const b = new Attribute({ name: 'b' });
      a.getSubattributes = () => [b];
      b.getSubattributes = () => [a];
      eq(a.subattributes[0], b, 'the first answer is no cycle yet');
      return [() => b.children, [a, b], () => undefined, 'getter'];
    }],
    ['append of the owner', () => {
      const p = newPanel('p', []);
      return [() => p.attributes.append(p), [p], () => p.attributes.length];
    }],
    ['append of an ancestor', () => {
      const p = newPanel('p', []);
      const outer = newPanel('outer', [newPanel('middle', [p])]);
      return [() => p.attributes.append(outer), [p, outer], () => p.attributes.length];
    }],
    ['append to a list another attribute owns now', () => {
      const list = new Attributes([]);
      const p = newPanel('p', list);
      newPanel('q', list);
      return [() => list.append(p), [p], () => list.length];
    }],
    ['indexed setter, the owner', () => {
      const p = newPanel('p', [{ name: 'x' }]);
      return [() => { p.attributes[0] = p; }, [p], () => p.attributes[0].name];
    }],
    ['indexed setter, an ancestor', () => {
      const p = newPanel('p', [{ name: 'x' }]);
      const outer = newPanel('outer', [p]);
      return [() => { p.attributes[0] = outer; }, [p, outer], () => p.attributes[0].name];
    }],
    ['panel constructor reading a layout', () => {
      const p = newPanel('p');
      return [() => new AttributePanel(p, [{ name: 'x' }, p]), [p], () => p.attributes];
    }],
    ['sheet constructor reading pages', () => {
      const s = new AttributeSheet({});
      return [() => new AttributeSheet(s, [s]), [s], () => s.pages];
    }],
    ['split constructor reading parts', () => {
      const h = new AttributeHorizontalSplit([]);
      const p = newPanel('p', [h]);
      return [() => new AttributeHorizontalSplit(h, [p]), [h, p], () => h.attributes.length];
    }],
    ['attribute constructor reading sub-attributes', () => {
      const q = new Attribute({ name: 'q' });
      return [() => new Attribute(q, [q]), [q], () => q.subattributes];
    }],
  ]) {
    const [attempt, concerned, list, getter] = make();
    const before = list();
    throwsMsg(attempt, inside, way);
    eq(list(), before, `${way}: the list is unchanged`);
    for (const a of concerned) {
      if (getter) a.getSubattributes = undefined;
      a.value = 5;
      a.invalidate(true);
      eq(a.value, 5, `${way}: ${a.name || a.caption} still takes values`);
    }
  }
  // The same attribute may stand in several lists that do not hold one another.
  const shared = new Attribute({ name: 'shared' });
  const left = newPanel('left', [shared]);
  const right = newPanel('right', [shared]);
  eq([left.attributes[0], right.attributes[0]], [shared, shared], 'shared by two panels');
  eq(newPanel('both', [left, right]).attributes.length, 2, 'and both in one panel');
  // A member deleted from a list still points back to it; that list may become the member's
  // own, and setting its value, which marks the enclosing lists, still ends.
  const former = new Attribute({ name: 'former' });
  const formerList = new Attributes([former]);
  formerList.delete(0);
  former.attributes = formerList;
  former.value = 7;
  eq([former.value, formerList.length], [7, 0], 'a value set under a list it left');
})();
