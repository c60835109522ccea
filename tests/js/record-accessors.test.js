// The hidden field accessors of records, which every generated record class reads and writes its
// fields through: conversion to the given type, the internal setter that leaves a record
// unmodified, and positions outside the field list.
(async () => {
  const { demoOrder } = await import('class:demoOrder');
  const order = new demoOrder();
  eq(order instanceof __record, true, 'a generated record is a __record');
  // NUMBER and CUSTOMER are the first own fields, after the eight system fields.
  const NUMBER = 8, CUSTOMER = 9;

  const cases = [
    // value, type, expected value read back
    [5, AttributeRawType.String, '5'],
    ['7', AttributeRawType.Integer, 7],
    ['already text', AttributeRawType.String, 'already text'],
    [2.5, AttributeRawType.String, '2.5'],
    [null, AttributeRawType.String, undefined],
    [null, AttributeRawType.Integer, undefined],
  ];
  for (const [value, type, expected] of cases) {
    order.__setV(NUMBER, value, type);
    eq(order.__getV(NUMBER), expected, `__setV(${JSON.stringify(value)}, ${type})`);
  }
  let failure = '';
  try { order.__setV(NUMBER, 'no number', AttributeRawType.Integer); } catch (e) { failure = e.message; }
  eq(failure.startsWith('Could not convert variant of type (UnicodeString)'), true, `a text that is no number: ${failure}`);
  eq(order.__getV(NUMBER), undefined, 'a failed conversion stores nothing');

  // The internal setter on a record read from the server leaves it unmodified.
  const saved = new demoOrder();
  saved.__setV(NUMBER, 'A-1', AttributeRawType.String);
  saved.save();
  eq(saved.isModified, false, 'saved');
  saved.__isetV(CUSTOMER, 'ACME', AttributeRawType.String);
  eq(saved.__getV(CUSTOMER), 'ACME', '__isetV stores');
  eq(saved.isModified, false, '__isetV leaves the record unmodified');
  saved.__setV(CUSTOMER, 'Other', AttributeRawType.String);
  eq(saved.isModified, true, '__setV marks it modified');

  // Outside the field list: reads give undefined, writes raise.
  for (const index of [-1, 10000]) {
    eq(order.__getV(index), undefined, `__getV(${index})`);
    throwsMsg(() => order.__setV(index, 'x', AttributeRawType.String), `Index ${index} is out of range.`);
    throwsMsg(() => order.__isetV(index, 'x', AttributeRawType.String), `Index ${index} is out of range.`);
  }
  let refusal = '';
  try { new __record(); } catch (e) { refusal = e.message; }
  eq(refusal.startsWith('Cannot create __record record object because Data Class parameter is missing!'), true,
     `without a data class: ${refusal}`);
})()
