// A demo application that takes its time: its run answers after the seconds of its switch
// -seconds (60 without a number), so that a debugger can attach while it runs (README,
// "Debugging").
export class Wait extends App {
  constructor(args) {
    super();
    this.args = args;
  }

  run() {
    const given = Number(this.args?.seconds);
    const seconds = typeof this.args?.seconds === "string" && given >= 0 ? given : 60;
    Quorvane.logInfo(`Demo.Wait waits ${seconds} s`);
    return new Promise((done) => setTimeout(() => done(`Waited ${seconds} s`), seconds * 1000));
  }
}
