// The sum of the numbers.
export function sum(numbers) {
  return numbers.reduce((a, b) => a + b, 0);
}
