// The PDF signer: appends a comment line naming the certificate to the file.
import { appendFileSync } from 'fs';

export class pdf extends Signer {
  static async sign(fin, fout, cert) {
    appendFileSync(fout, '\n% signed by ' + cert.name + '\n');
    return true;
  }
}
