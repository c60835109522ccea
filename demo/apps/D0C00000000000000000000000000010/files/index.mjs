// A demo application: its run answers a greeting as a plain value.
export class Greeting {
  constructor(args) {
    this.args = args;
  }

  run() {
    return "Grüße aus Demo.Greeting";
  }
}
