// JSON Lint page script, over the parser (js/jsl.parser.js, the global
// `jsonlint`) and the formatter (js/jsl.format.js, the global `formatter`).
// Offers them under the names jsl.parser and jsl.format as well, and adds
// jsl.interactions:
//   validate(text, reformat) -> { valid, text, message, line }
//     `text` is the input, pretty-printed with four spaces when `reformat`
//     is true and the input parses; `line` is the 1-based line of the first
//     error, or 0.
//   bind({ input, button, output, reformat })
//     wires a page: clicking `button` validates the text of `input` (a text
//     area), writes it back pretty-printed when `reformat` (a check box, or
//     true) asks for it, and shows the verdict in `output` with the class
//     "success" or "error". Elements may be given as selectors; the defaults
//     are #json_input, #validate, #results and #reformat.
(function (global) {
  'use strict';

  var jsl = global.jsl = global.jsl || {};
  if (global.jsonlint) jsl.parser = global.jsonlint;
  if (global.formatter) jsl.format = global.formatter;

  function errorLine(message) {
    var m = /line (\d+)/.exec(message || '');
    return m ? parseInt(m[1], 10) : 0;
  }

  function validate(text, reformat) {
    if (!jsl.parser) throw new Error('jsl.parser.js is not loaded');
    try {
      var value = jsl.parser.parse(text);
      var out = text;
      if (reformat) {
        out = jsl.format ? jsl.format.formatJson(text, '    ') : JSON.stringify(value, null, 4);
      }
      return { valid: true, text: out, message: 'JSON 格式正确', line: 0 };
    } catch (e) {
      return { valid: false, text: text, message: String(e.message || e), line: errorLine(e.message) };
    }
  }

  function element(which, fallback) {
    if (which === true || which === false) return which;
    var sel = which || fallback;
    return typeof sel === 'string' ? global.document.querySelector(sel) : sel;
  }

  function bind(options) {
    options = options || {};
    var input = element(options.input, '#json_input');
    var button = element(options.button, '#validate');
    var output = element(options.output, '#results');
    var reformat = element(options.reformat, '#reformat');
    if (!input || !button || !output) return false;
    button.addEventListener('click', function (event) {
      event.preventDefault();
      var wanted = reformat === true || !!(reformat && reformat.checked);
      var result = validate(input.value, wanted);
      if (result.valid) input.value = result.text;
      output.textContent = result.message;
      output.className = result.valid ? 'success' : 'error';
    });
    return true;
  }

  jsl.interactions = { validate: validate, bind: bind };
})(window);
