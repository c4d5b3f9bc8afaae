// Operations that feature modules hand to the shell when they load, under the
// names other modules call them by (showImageFile, openVideo, openPdfBytes,
// loadPdfIntoReader, ...). The shell looks each one up at the moment it calls
// it, so a feature is used as soon as its module has registered.
export const features = {};

export function provide(operations) {
  Object.assign(features, operations);
}
