// Dates from the plug-in and the service, shown in the user's own locale and time zone.
const FIELDS = { year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit' }

export function formatDateTime(text) {
  if (text === undefined || text === null || text === '') return ' '
  const date = new Date(text)
  // Intl throws on an invalid date; a badly written time is shown as it came instead.
  if (Number.isNaN(date.getTime())) return String(text)
  return new Intl.DateTimeFormat(undefined, FIELDS).format(date)
}
