// Planted: an alert, a switched-off rule without its reason and a raw button.
export function Raw() {
  window.alert('planted');
  // eslint-disable-next-line no-alert
  window.confirm('planted');
  return <button>planted</button>;
}
