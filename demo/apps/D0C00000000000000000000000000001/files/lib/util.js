// Helpers of the demo application, in a folder of its own.
export function greeting(name) {
    return `Hello, ${name}!`;
}
