// The plug-in's native functions, in the order the editor registers them.
export const NATIVE_FUNCTIONS = [
  'sendAppProperties', 'sendStatus', 'sendParameters', 'sendProjects', 'syncProjects', 'sendLocalPictures',
  'loginWithToken', 'logout', 'toggleMode', 'editAppProperty', 'setSelectedProjectId', 'setSelectedVersionId',
  'setSelectedTrackId', 'createProject', 'createTrack', 'editPictureDescription', 'setLocalTrackTitle',
  'editLocalDescription', 'deleteLocalPicture', 'moveLocalPictureToPosition', 'addLocalPicture',
  'downloadPicture', 'openInFullscreen', 'closeFullscreen', 'openToExternal',
]
