// user: guest/guest
// The storages as a user without the storage-management right: the list reads, adding is refused
// with the right's message and leaves the list as it was.
(() => {
  const storages = Management.storages;
  const count = storages.length;
  eq(count >= 2, true, 'the storages are listed');
  throwsMsg(() => storages.add(),
            "You do not have 'Manage storages' right granted on sysGrantee: Guest", 'add refused');
  eq(storages.length, count, 'nothing added');
  eq(JSON.parse(__testRequests('/storage/add')).length, 0, 'nothing sent');
})()
