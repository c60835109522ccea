// __file over files whose size says nothing of their content, read as Node's fs.readFileSync
// reads them: procfs (size 0) and sysfs (size 4096) files to their end, /dev/zero up to the
// length asked for.
(async () => {
  const version = __file.readText('/proc/version');
  eq(version.startsWith('Linux version ') && version.endsWith('\n'), true, '/proc/version, whole');
  eq(await __file.readTextAsync('/proc/version'), version, 'the same, asynchronously');
  eq(__file.readText('/proc/self/status').startsWith('Name:'), true, 'a file of the reading process');
  const online = '/sys/devices/system/cpu/online';
  if (__file.exists(online))
    eq(/^[0-9][0-9,-]*\n$/.test(__file.readText(online)), true, 'a sysfs file, whole');
  const zero = new __file(undefined, '/dev/zero', { flags: 'r' });
  const got = zero.read(0, 16);
  zero.close();
  eq([got.length, got.every(b => b === 0)], [16, true], '/dev/zero, a length');
  return 'done';
})();
