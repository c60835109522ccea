// A signer that writes into the file and then fails: the file keeps what it wrote.
import { appendFileSync } from 'fs';

export class fail extends Signer {
  static async sign(fin, fout, cert) {
    appendFileSync(fout, '\npartly signed');
    throw new Error('The signing device is not connected');
  }
}
