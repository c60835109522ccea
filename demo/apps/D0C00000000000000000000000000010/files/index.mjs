// A demo application: its run answers a greeting as a plain value.
export class Greeting extends App {
  constructor(args) {
    super();
    this.args = args;
  }

  run() {
    return "Grüße aus Demo.Greeting";
  }
}
