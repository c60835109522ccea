// The text signer: appends a signature line with the certificate's name to the file.
import { readFileSync, writeFileSync } from 'fs';

export class txt extends Signer {
  static async sign(fin, fout, cert) {
    const text = readFileSync(fin, 'utf8');
    writeFileSync(fout, text + '\nsigned by ' + cert.name);
    return true;
  }
}
