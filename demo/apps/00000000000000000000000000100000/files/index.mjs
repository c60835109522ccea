// The launcher the command-line program runs: its arguments are the program's switches. With
// "app" it imports that application, makes an instance of its class (the name's last part) with
// the same arguments, runs it and answers the settled result; without, it answers the switches
// as JSON, with the secrets masked.
export class CommandLauncher extends App {
  constructor(args) {
    super();
    this.launchArguments = args;
  }

  async run() {
    Quorvane.logInfo("Launcher run");
    const args = this.launchArguments;
    const name = args?.app;
    if (typeof name === "string" && name !== "") {
      const module = await import("quorvane:" + name);
      const className = name.split(".").pop();
      const AppClass = module[className];
      if (typeof AppClass !== "function")
        throw new Error(`Application ${name} has no class ${className}`);
      // Handed on unawaited: the launcher's own promise takes its outcome, so the result is
      // resolved once, as a host that awaits run() resolves it (an await here would read a
      // result's "then" once more).
      return new AppClass(args).run();
    }
    const shown = {};
    for (const key of Object.keys(args ?? {})) {
      const secret = key.toLowerCase() === "password" || key.toLowerCase() === "logintoken";
      shown[key] = secret ? "****" : args[key];
    }
    return JSON.stringify(shown);
  }
}
