// Markdown editor page. The editor (CodeMirror on #editor) starts from the
// text saved in local storage under "voravid", else from the built-in
// template in the text area; with ?w=<request key> it is replaced by the API
// document built from that history entry (ApiDoc). 500 ms after the last
// change the text is rendered with marked (code highlighted by highlight.js),
// sanitised with DOMPurify, handed to the preview frame and saved. Either
// side's scrolling moves the other to the same relative position. The bar
// below offers the text and the preview as Markdown, Doc, HTML and PDF.
$(function () {
  var STORAGE_KEY = 'voravid';
  var RENDER_DELAY_MS = 500;
  var frame = document.getElementById('preview');

  var editor = CodeMirror.fromTextArea(document.getElementById('editor'), {
    mode: 'gfm',
    lineNumbers: true,
    lineWrapping: true,
    styleActiveLine: true,
    extraKeys: { Enter: 'newlineAndIndentContinueMarkdownList' }
  });

  var saved = readSaved();
  if (saved !== null) editor.setValue(saved);

  marked.setOptions({
    gfm: true,
    langPrefix: 'hljs language-',
    highlight: function (code) {
      return hljs.highlightAuto(code).value;
    }
  });

  // ----- rendering -----

  var lastRendered = null;
  var renderTimer = null;

  function previewWindow() {
    var win = frame.contentWindow;
    return win && win.previewLoaded && typeof win.render === 'function' ? win : null;
  }

  function readSaved() {
    try {
      return window.localStorage.getItem(STORAGE_KEY);
    } catch (e) {
      return null;
    }
  }

  function render() {
    var win = previewWindow();
    if (!win) return;
    var text = editor.getValue();
    if (text === lastRendered) return;
    lastRendered = text;
    // The text may hold anything, also markup copied from stored responses:
    // only sanitised HTML reaches the preview.
    win.render(DOMPurify.sanitize(marked.parse(text)));
    try {
      window.localStorage.setItem(STORAGE_KEY, text);
    } catch (e) {
      // Storage full or switched off: the preview still works.
    }
  }

  editor.on('change', function () {
    clearTimeout(renderTimer);
    renderTimer = setTimeout(render, RENDER_DELAY_MS);
  });

  function previewReady() {
    bindPreviewScroll();
    render();
  }

  window.addEventListener('message', function (event) {
    if (event.source === frame.contentWindow && event.data && event.data.preview === 'loaded') {
      previewReady();
    }
  });
  if (previewWindow()) previewReady();

  // ----- synchronised scrolling -----

  // The scroll position each side was last moved to by the other side; a
  // scroll event that finds its side there was caused by us and is not passed
  // back.
  var movedEditorTo = null;
  var movedPreviewTo = null;
  var boundTo = null;

  function ratio(top, height, visible) {
    var room = height - visible;
    return room > 0 ? top / room : 0;
  }

  function previewScroller() {
    var win = previewWindow();
    return win ? win.document.scrollingElement || win.document.documentElement : null;
  }

  editor.on('scroll', function () {
    var info = editor.getScrollInfo();
    if (movedEditorTo !== null && Math.abs(info.top - movedEditorTo) < 1) {
      movedEditorTo = null;
      return;
    }
    movedEditorTo = null;
    var target = previewScroller();
    if (!target) return;
    var top = Math.round(ratio(info.top, info.height, info.clientHeight) * (target.scrollHeight - target.clientHeight));
    if (Math.abs(target.scrollTop - top) < 1) return;
    movedPreviewTo = top;
    target.scrollTop = top;
  });

  function onPreviewScroll() {
    var source = previewScroller();
    if (!source) return;
    if (movedPreviewTo !== null && Math.abs(source.scrollTop - movedPreviewTo) < 1) {
      movedPreviewTo = null;
      return;
    }
    movedPreviewTo = null;
    var info = editor.getScrollInfo();
    var top = Math.round(ratio(source.scrollTop, source.scrollHeight, source.clientHeight) * (info.height - info.clientHeight));
    if (Math.abs(info.top - top) < 1) return;
    movedEditorTo = top;
    editor.scrollTo(null, top);
  }

  function bindPreviewScroll() {
    var win = previewWindow();
    if (!win || boundTo === win) return;
    boundTo = win;
    win.addEventListener('scroll', onPreviewScroll);
  }

  // ----- document from a history entry -----

  var key = new URLSearchParams(window.location.search).get('w');
  if (key) {
    $.ajax({
      url: '/tool/ajaxMd',
      type: 'GET',
      data: { w: key },
      dataType: 'json',
      success: function (res) {
        if (!res || res.code !== 1) {
          if (res && res.msg) alert(res.msg);
          return;
        }
        var record = res.data;
        if (!record || !record.base || typeof record.base !== 'object') return;
        editor.setValue(ApiDoc.build(record));
      }
    });
  }

  // ----- downloads -----

  var FILE_NAME = 'mark';

  function save(text, extension, type) {
    saveAs(new Blob([text], { type: type }), FILE_NAME + extension);
  }

  function withDoctype(html) {
    return /^<!doctype/i.test(html) ? html : '<!doctype html>\n' + html;
  }

  // The preview's document as one HTML text: the linked style sheets put
  // inline in a single style element where the first link was, and no
  // scripts. Calls done(html), or alerts when a style sheet cannot be read.
  function previewDocument(done) {
    var win = previewWindow();
    if (!win) return;
    var root = win.document.documentElement.cloneNode(true);
    $(root).find('script').remove();
    var links = $(root).find('link[rel~="stylesheet"]').toArray();
    Promise.all(links.map(function (link) {
      return fetch(link.href).then(function (res) {
        if (!res.ok) throw new Error(res.status + ' ' + link.href);
        return res.text();
      });
    })).then(function (texts) {
      if (links.length > 0) {
        var style = root.ownerDocument.createElement('style');
        style.textContent = '\n' + texts.join('\n') + '\n';
        links[0].parentNode.insertBefore(style, links[0]);
        $(links).remove();
      }
      done(withDoctype(root.outerHTML));
    }, function () {
      alert('样式文件读取失败');
    });
  }

  $('#downmd').click(function () {
    save(editor.getValue(), '.md', 'text/x-markdown;charset=utf-8');
    return false;
  });
  $('#downdoc').click(function () {
    previewDocument(function (html) { save(html, '.doc', 'application/msword'); });
    return false;
  });
  $('#downhtml').click(function () {
    previewDocument(function (html) { save(html, '.html', 'text/html;charset=utf-8'); });
    return false;
  });
  $('#downpdf').click(function () {
    var win = previewWindow();
    if (!win) return false;
    alert('请在chrome浏览器中操作,你将打开一个新页面，在新页面里点击右键=>打印，选择保存pdf');
    var root = win.document.documentElement.cloneNode(true);
    $(root).find('script').remove();
    var printable = window.open('', '_blank');
    if (printable) {
      printable.document.open();
      printable.document.write(withDoctype(root.outerHTML));
      printable.document.close();
    }
    return false;
  });
});
