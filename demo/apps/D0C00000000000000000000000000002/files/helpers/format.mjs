// Text helpers of the demo module.
export function pad(text, width) {
    return String(text).padEnd(width, ".");
}
