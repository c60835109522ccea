// Second sessions: "Session" logs a clone in as "quor.vane.ziv" on a connection of its own; a
// failed login throws the server's message; "SessionContext" makes a session the current one
// of the engine until closed, older ones closed first leaving the newer current.
(async () => {
  const system = JSON.parse(__testRequests('/login'))[0].params.serverHost;
  // The connection the current session's requests go on.
  const current = () => {
    restartServer();
    const restarts = JSON.parse(__testRequests('/restart'));
    return restarts[restarts.length - 1].connection;
  };
  const main = current();

  const guest = new Session(system, 'guest', 'guest');
  eq(guest.isValid, true, 'a good login is valid');
  const logins = JSON.parse(__testRequests('/login'));
  eq(logins.length, 2, 'a second login');
  eq(logins[1].params.APP_TYP, 'quor.vane.ziv', 'the application type of script sessions');
  eq(logins[1].params.NAME, 'guest', 'its user');
  const guestConnection = logins[1].connection;
  eq(guestConnection !== logins[0].connection, true, 'on a connection of its own');

  throwsMsg(() => new Session(system, 'guest', 'wrong'), 'Invalid user name or password.');
  eq(current(), main, 'a Session alone does not change the current session');

  // A context makes it current until closed; a second close changes nothing.
  const first = new SessionContext(guest);
  eq(current(), guestConnection, 'current while open');
  // A Session made while another is current is its clone, and logs in.
  const third = new Session(system, 'demo', 'demo');
  eq(third.isValid, true, 'a clone of a clone logs in');
  const thirdConnection = JSON.parse(__testRequests('/login')).pop().connection;
  const second = new SessionContext(third);
  eq(current(), thirdConnection, 'the newer context is current');
  first.close();
  eq(current(), thirdConnection, 'closing the older leaves the newer current');
  first.close();
  eq(current(), thirdConnection, 'a second close changes nothing');
  second.close();
  eq(current(), main, 'all closed: the main session again');
  throwsMsg(() => new SessionContext({}), 'SessionContext needs a Session object');
})()
