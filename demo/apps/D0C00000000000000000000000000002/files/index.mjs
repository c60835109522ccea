// A demo module: stored as one file whose content is the whole folder, zipped.
import { pad } from "./helpers/format.mjs";

export function label(text, width) {
    return pad(text, width);
}
