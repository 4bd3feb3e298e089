// The editor page's top level; it is empty until a file is opened in it.

export function EditorApp() {
  return <div className="editor-page" />;
}
