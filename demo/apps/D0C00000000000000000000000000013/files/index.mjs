// A demo application built on the demo module (an application of type "M", kept in the folder
// of modules): its run answers a text the module pads and the names of its own child
// applications, read with the condition PARENT = its identifier.
import { label } from "quorvane:demo.module/index.mjs";

export class Modular extends App {
  constructor(args) {
    super();
    this.args = args;
  }

  async run() {
    const self = App.select().find(a => a.name === "Demo.Modular");
    const children = [];
    for (let i = 0; self && i < self.children.length; i++) children.push(self.children[i].name);
    return { label: label("module", 10), children };
  }
}
