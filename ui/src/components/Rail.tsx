// The Convert page's right rail: "Speed settings" and "Presets" cards.
export function RailCards() {
  return null;
}
