// Grantees and rights from scripts over the demo's users and groups: a record's rights leave out
// a name that is neither a user nor a group, grants convert texts and arrays, the well-known
// grantees are the same objects at every read, and a password reset checks in its order.
(async () => {
  const { Secured } = await import('class:Secured');
  const { Customer } = await import('class:Customer');
  const grantees = Grantee.select();
  const byName = name => grantees.find(g => g.name === name);
  const [demo, sam, dora, sales] = ['demo', 'sam', 'dora', 'Sales'].map(byName);
  const lastRequest = path => JSON.parse(__testRequests(path)).pop()?.params;

  // The stored record grants to Sales, "Nobody", sam and Administrators.
  const plans = Secured.select().find(s => s.title === 'Plans');
  eq(plans.hasSecurity, true, 'a class with record security');
  eq(plans.rights.map(r => [r.grantee.name, r.allowed, r.denied]),
     [['Sales', ['c', 'w'], ['d']], ['sam', ['w'], []], ['Administrators', ['Full'], []]],
     'the rights of the known grantees, in list order, without "Nobody"');
  eq(plans.rights.every(r => r instanceof __recordRight && r.grantee instanceof __grantee), true, 'right objects');
  const available = plans.availableRights;
  eq(available.every(r => r instanceof Right), true, 'available rights are Right objects');
  eq(available.slice(0, 3).map(r => [r.name, r.code, r.effectiveCodes]), [
    ['Full rights', 'Full', ['w', 'd', 'f', 'm', 'o']],
    ['Change Secured notes', 'w', ['w']],
    ['Delete Secured notes', 'd', ['d']],
  ], 'the catalogue of the class, the group of all rights first');
  eq(plans.maximumRight, ['w', 'd', 'f', 'm', 'o'], 'the maximum rights');
  eq(plans.checkRight('x'), true, 'the administrator holds every right');

  // Grants: a text is converted as a whole, an array element by element.
  plans.grantRights(sam, 'c,w', ['d', 'x']);
  let sent = lastRequest('/right/grant');
  eq([sent.CLASS, sent.ID, sent.GRANTEE], ['DemoSecured', plans.id, sam.id], 'the grant request');
  eq(sent.ACL, 'Sales:c,w,-d;Nobody:Full;sam:c,w,-d,-x;Administrators:Full', 'the new list');
  plans.grantRights(sam, ['c', 'f'], []);
  eq(lastRequest('/right/grant').ACL, 'Sales:c,w,-d;Nobody:Full;sam:c,f;Administrators:Full', 'an empty deny array denies nothing');
  plans.revokeRights(sales);
  eq(lastRequest('/right/revoke').ACL, 'Nobody:Full;sam:c,f;Administrators:Full', 'revoked');
  throwsMsg(() => plans.grantRights(undefined, 'c', 'd'), 'Cannot grantRights() to undefined grantee!');
  throwsMsg(() => plans.revokeRights(undefined), 'Cannot revokeRights() to undefined grantee!');

  // A record without security answers nothing and changes nothing.
  const acme = Customer.select()[0];
  const grants = JSON.parse(__testRequests('/right/grant')).length;
  eq([acme.hasSecurity, acme.rights, acme.availableRights, acme.maximumRight], [false, [], [], []], 'no security');
  acme.grantRights(undefined, 'c', 'd');
  acme.revokeRights(sam);
  eq(JSON.parse(__testRequests('/right/grant')).length, grants, 'nothing sent');

  // The well-known grantees.
  const wellKnown = [__grantee.admin, __grantee.everyone, __grantee.dev];
  eq(wellKnown.map(g => [g.name, g.id, g.label]), [
    ['admin', '0000000000000000000000000000000A', 'Adiministrators'],
    ['all', '0000000000000000000000000000000E', 'Everyone'],
    ['dev', '0000000000000000000000000000000D', 'Developers'],
  ], 'names, identifiers and labels');
  eq(wellKnown.every(g => g instanceof __grantee), true, 'grantees');
  eq(__grantee.admin === wellKnown[0] && Grantee.everyone === wellKnown[1], true, 'the same object at every read');

  // Membership and kinds.
  eq([demo.isAdministrator, demo.isGroup, sales.isGroup, sam.isAdministrator], [true, false, true, false], 'kinds');
  eq([sales.members.map(g => g.name), demo.memberOf.map(g => g.name)], [['demo', 'guest', 'sam'], ['Administrators', 'Sales']], 'members and groups');
  eq(demo.isMemberOf('Administrators'), true, 'by group name');
  eq([demo.isMemberOf(sales), dora.isMemberOf(sales)], [true, false], 'by grantee');
  eq(demo.isMemberOf(__grantee.everyone), false, 'everyone stands for the group named "all"');
  throwsMsg(() => demo.isMemberOf(5),
            'When calling method isMemberOf(group), group parameter can be only a group name or Grantee object.');

  // Password resets: nothing for a group, refused for a directory user, sent for a user.
  const resets = () => JSON.parse(__testRequests('/grantee/password/reset'));
  sales.resetPassword('secret');
  eq(resets(), [], 'a group is left alone');
  throwsMsg(() => dora.resetPassword('secret'), 'Cannot reset pasword of a domain user!');
  eq(resets(), [], 'nothing sent for a directory user');
  sam.resetPassword('secret');
  eq(resets().map(r => r.params.ID), [sam.id], 'the reset of a user');

  // Grantee lists refuse deletion and take grantees by name or as grantees.
  throwsMsg(() => grantees.delete(0), 'Cannot delete Grantee. Use Grantee Management App.');
  throwsMsg(() => { delete grantees[0]; }, 'Cannot delete Grantee. Use Grantee Management App.');
  eq([grantees[grantees.length], grantees[-1]], [undefined, undefined], 'reading outside the list');
  const users = grantees.filter(g => !g.isGroup);
  eq(users.map(g => g.name), ['demo', 'guest', 'locked', 'sam', 'dora'], 'filter makes a grantee list');
  eq(users instanceof __grantees, true, 'of grantees');
  const added = users.add('auditors', 'Auditors');
  eq([added.name, added.label, users.length], ['auditors', 'Auditors', 6], 'add by name and label');
  throwsMsg(() => users.add(5),
            'Cannot call Grantees.add() with these arguments. Can be called as add( name, label ) or add( grantee )');
  throwsMsg(() => new __grantee(), 'Cannot create Grantee. Use Grantee Management App.');
  throwsMsg(() => new __grantees(), 'Cannot create Grantees. Use Grantee Management App.');
  throwsMsg(() => new __recordRight(), 'Cannot create RecordRight on its own. Use record.rights instead.');
  const right = new Right('Change', 'w', ['w', 'fw']);
  eq([right.name, right.code, right.effectiveCodes], ['Change', 'w', ['w', 'fw']], 'a right made by a script');
})()
