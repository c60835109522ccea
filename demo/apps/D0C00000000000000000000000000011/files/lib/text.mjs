// Text helpers of the report.
export function upper(text) {
  return String(text).toUpperCase();
}
