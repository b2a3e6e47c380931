// Update banner, download banner and update error flash.
export function UpdateBanners() {
  return null;
}
