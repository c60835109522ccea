// The launcher the command-line program runs: its arguments are the program's switches. With
// "app" it imports that application, makes an instance of its class (the name's last part) with
// the same arguments, runs it and answers the settled result; without, it answers the switches
// as JSON, with the secrets masked. Plain classes: application instances of the native
// application class come with that class.
export class CommandLauncher {
  constructor(args) {
    this.launchArguments = args ?? {};
  }

  async run() {
    const args = this.launchArguments;
    if (typeof args.app === "string" && args.app !== "") {
      const module = await import("quorvane:" + args.app);
      const AppClass = module[args.app.split(".").pop()];
      if (typeof AppClass !== "function")
        throw new Error(`Application ${args.app} has no class ${args.app.split(".").pop()}`);
      return await new AppClass(args).run();
    }
    const shown = {};
    for (const [key, value] of Object.entries(args))
      shown[key] = key === "password" || key === "logintoken" ? "****" : value;
    return JSON.stringify(shown);
  }
}
