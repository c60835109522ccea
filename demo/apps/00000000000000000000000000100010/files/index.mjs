// The container application every script context imports (its prelude makes it the global
// Container): the class folder applications derive from.
export class Container extends App {
  static get commands() { return []; }
}
