// Values shared by the store and the views. The mode values are the numbers the plug-in keeps in
// its property tree; they are compared with strict equality, so a mode given as text matches none.
export const Mode = Object.freeze({ Cloud: 1, Local: 2 })
export const ModeEnum = Mode

export const ToastType = Object.freeze({ Success: 'success', Error: 'error', Info: 'info' })
export const AlertType = Object.freeze({ Info: 'info', Warning: 'warning', Error: 'error' })

export const TOAST_DURATION_MS = 3500

export const APP_PROPERTIES_UPDATE_EVENT = 'appPropertiesUpdate'
export const STATUS_UPDATE_EVENT = 'statusUpdate'
export const PARAMETERS_UPDATE_EVENT = 'parametersUpdate'
export const PROJECTS_UPDATE_EVENT = 'projectsUpdate'
export const CACHED_PICTURES_UPDATE_EVENT = 'cachedPicturesUpdate'
export const CACHED_PICTURES_HD_UPDATE_EVENT = 'cachedPicturesHDUpdate'
export const LOCAL_PICTURES_UPDATE_EVENT = 'localPicturesUpdate'
export const DISPLAY_TOAST = 'displayToast'
