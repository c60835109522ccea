// A demo application with a module of its own in a folder: its run answers an object, or, with
// the switch -fail, throws.
import { upper } from "./lib/text.mjs";

export class Report extends App {
  constructor(args) {
    super();
    this.args = args;
  }

  async run() {
    if (this.args?.fail) throw new Error("Report failed on request");
    return { title: upper("report"), app: "Demo.Report" };
  }
}
