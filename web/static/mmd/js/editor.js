// Markdown editor over the fuller CodeMirror copy under /static/mmd/CodeMirror.
// MmdEditor.create(textarea, options) turns a text area into a GitHub-flavoured
// markdown editor with line numbers, line wrapping and the active line
// highlighted, plus whatever of these add-ons the page has loaded: bracket
// matching, folding of headings in the gutter, list continuation on Enter.
// Options:
//   preview  an element that shows the rendered text, updated `delay` ms
//            (default 300) after the last change: marked turns the text into
//            HTML, DOMPurify sanitises it, highlight.js colours code blocks.
//            Without marked and DOMPurify the element shows the plain text.
//   storage  a local-storage key: the text starts from what is saved there
//            and is saved there at every render.
// Returns { editor, getValue(), setValue(text), render() }.
(function (global) {
  'use strict';

  var DEFAULT_DELAY_MS = 300;

  function readStored(key) {
    try {
      return key ? global.localStorage.getItem(key) : null;
    } catch (e) {
      return null;
    }
  }

  function store(key, text) {
    if (!key) return;
    try {
      global.localStorage.setItem(key, text);
    } catch (e) {
      // Storage full or switched off: editing goes on.
    }
  }

  function renderInto(target, text) {
    if (!global.marked || !global.DOMPurify) {
      target.textContent = text;
      return;
    }
    target.innerHTML = global.DOMPurify.sanitize(global.marked.parse(text));
    if (!global.hljs) return;
    var blocks = target.querySelectorAll('pre code');
    for (var i = 0; i < blocks.length; i++) global.hljs.highlightElement(blocks[i]);
  }

  function create(textarea, options) {
    options = options || {};
    var CodeMirror = global.CodeMirror;
    var settings = {
      mode: { name: 'gfm', highlightFormatting: true },
      lineNumbers: true,
      lineWrapping: true,
      styleActiveLine: true,
      matchBrackets: true
    };
    if (CodeMirror.commands.newlineAndIndentContinueMarkdownList) {
      settings.extraKeys = { Enter: 'newlineAndIndentContinueMarkdownList' };
    }
    if (CodeMirror.fold && CodeMirror.fold.markdown && CodeMirror.foldGutter !== undefined) {
      settings.foldGutter = true;
      settings.gutters = ['CodeMirror-linenumbers', 'CodeMirror-foldgutter'];
    }
    var editor = CodeMirror.fromTextArea(textarea, settings);
    var saved = readStored(options.storage);
    if (saved !== null) editor.setValue(saved);

    var timer = null;
    var rendered = null;
    function render() {
      var text = editor.getValue();
      if (text === rendered) return;
      rendered = text;
      if (options.preview) renderInto(options.preview, text);
      store(options.storage, text);
    }
    editor.on('change', function () {
      clearTimeout(timer);
      timer = setTimeout(render, options.delay >= 0 ? options.delay : DEFAULT_DELAY_MS);
    });
    render();

    return {
      editor: editor,
      getValue: function () { return editor.getValue(); },
      setValue: function (text) { editor.setValue(text); },
      render: render
    };
  }

  global.MmdEditor = { create: create };
})(window);
