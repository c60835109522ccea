// The text converter: offers Markdown, written as the text under a heading.
import { readFileSync, writeFileSync } from 'fs';

export class txt extends Converter {
  static get formats() { return [{ format: 'md', label: 'Markdown' }]; }
  static async convert(fin, fout, format) {
    writeFileSync(fout, '# Converted to ' + format + '\n\n' + readFileSync(fin, 'utf8'));
    return true;
  }
}
