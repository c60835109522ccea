// A converter whose formats are one object instead of an array: asking for them is refused.
export class csv extends Converter {
  static get formats() { return { format: 'xlsx', label: 'Excel' }; }
  static async convert(fin, fout, format) { return true; }
}
