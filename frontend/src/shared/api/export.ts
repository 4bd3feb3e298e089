// The document export: one Markdown document of the workspace to a PDF or
// DOCX file.
//
//   export_document { filePath, format, templateId } -> the absolute path of
//     the written file: "<stem>.pdf" or "<stem>.docx" in the document's
//     deliverables folder when it exists, else beside the document.
//     Errors: "outside_workspace", "unknown_format", the system's text of a
//     failed read or write, "Typst compile: ...", "Typst pdf: ...",
//     "docx pack: ...".

import { invokeCommand } from '../ipc';

export type ExportFormat = 'pdf' | 'docx';

// The page templates the export dialog offers.
export type ExportTemplateId = 'serif-classic' | 'modern-sans' | 'business-report' | 'minimal' | 'academic';

export const exportDocument = (filePath: string, format: ExportFormat, templateId: ExportTemplateId) =>
  invokeCommand<string>('export_document', { filePath, format, templateId });
