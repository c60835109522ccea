// A small demo application: its files are stored the way document files are (zipped,
// enciphered, hashed) and fetched into the application cache before it runs.
import { greeting } from "./lib/util.js";

export default class DemoFiles {
    run(args) {
        return greeting(args && args.name ? args.name : "Quorvane");
    }
}
