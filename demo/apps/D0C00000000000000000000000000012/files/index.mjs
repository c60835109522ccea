// A demo application that imports a data class and a module of its own folder: its run answers
// the class's name and a sum.
import { demoOrder } from "class:demoOrder";
import { sum } from "./lib/sum.mjs";

export class Ledger extends App {
  constructor(args) {
    super();
    this.args = args;
  }

  run() {
    return { class: demoOrder.name, total: sum([1, 2, 3]) };
  }
}
