// The session's catalogues as a fresh cache meets them: the session's list of all classes is read
// once, though the demo's invoices look orders up and their lookups ask for the class list while
// it loads; the logged-in user's own class list is read once beside it.
(async () => {
  const reads = JSON.parse(__testRequests('/record/read'));
  eq(reads.filter(r => r.params.CLS === 'SYS$CLASS').length, 2,
     'one read of the class list, one of the user\'s own');
  const metadata = JSON.parse(__testRequests('/dataclass/metadata'));
  eq(metadata.length, 1, 'one metadata fetch');
  eq('MDAT' in metadata[0].params, false, 'an empty cache fetches every class');
  eq(typeof App.dataClass, 'object', 'the generated module made its class object');
})()
