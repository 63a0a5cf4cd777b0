// Workbench timing: after each submission, the summary beside the status
// line (total time and size) and, on hover or click, a waterfall of the
// phases of the final exchange drawn to scale, from the reply's "timing"
// object (microseconds and bytes, see the submission endpoint).
(function () {
  'use strict';

  var PHASES = [
    ['redirect_us', '重定向', 'redirect'],
    ['dns_us', 'DNS 解析', 'dns'],
    ['connect_us', 'TCP 连接', 'connect'],
    ['tls_us', 'TLS 握手', 'tls'],
    ['send_us', '发送请求', 'send'],
    ['wait_us', '等待首字节', 'wait'],
    ['download_us', '下载内容', 'download']
  ];

  function ms(us) {
    var v = us / 1000;
    return (v >= 100 ? v.toFixed(0) : v >= 10 ? v.toFixed(1) : v.toFixed(2)) + ' ms';
  }

  function size(bytes) {
    if (bytes < 1024) return bytes + ' B';
    if (bytes < 1024 * 1024) return (bytes / 1024).toFixed(1) + ' KB';
    return (bytes / 1024 / 1024).toFixed(2) + ' MB';
  }

  // The waterfall's rows: each phase starts where the previous one ended.
  function waterfall(t) {
    var total = Math.max(1, t.total_us);
    var table = $('<table></table>');
    var at = 0;
    $.each(PHASES, function (i, p) {
      var us = t[p[0]] || 0;
      var bar = $('<span class="bar"></span>').addClass(p[2]).css({
        left: (100 * at / total).toFixed(3) + '%',
        width: (100 * us / total).toFixed(3) + '%'
      });
      table.append($('<tr></tr>').attr('data-phase', p[2])
        .append($('<td class="phase"></td>').text(p[1]))
        .append($('<td></td>').append($('<div class="track"></div>').append(bar)))
        .append($('<td class="ms"></td>').text(ms(us))));
      at += us;
    });
    table.append($('<tr class="total"></tr>')
      .append($('<td class="phase"></td>').text('总计'))
      .append('<td></td>')
      .append($('<td class="ms"></td>').text(ms(t.total_us))));
    var facts = [
      '远端地址: ' + (t.remote_ip ? t.remote_ip + ':' + t.remote_port : '-'),
      'HTTP 版本: ' + (t.http_version || '-'),
      '重定向次数: ' + t.redirects,
      '响应体: 收到 ' + size(t.size_received) + ' / 解码后 ' + size(t.size_decoded) + ', 响应头 ' + size(t.size_header)
    ];
    var box = $('<div class="facts"></div>');
    $.each(facts, function (i, f) { box.append($('<div></div>').text(f)); });
    return $('<div></div>').append(table).append(box);
  }

  function show(envelope) {
    var summary = $('#rettiming');
    var panel = $('#waterfall').hide().empty();
    summary.attr('aria-expanded', 'false');
    var t = envelope && envelope.timing;
    if (!t) {
      summary.hide().text('');
      return;
    }
    summary.text('Total:' + ms(t.total_us) + '\u00a0\u00a0Size:' + size(t.size_received)).show();
    panel.append(waterfall(t));
  }

  function setOpen(open) {
    $('#waterfall').toggle(open);
    $('#rettiming').attr('aria-expanded', open ? 'true' : 'false');
  }

  $(function () {
    if (!window.Workbench) return;
    window.Workbench.onReply(show);
    var pinned = false;  // opened by a click, stays until the next click
    $('#rettiming')
      .on('mouseenter focus', function () { setOpen(true); })
      .on('mouseleave blur', function () { if (!pinned) setOpen(false); })
      .on('click', function () {
        pinned = !pinned;
        setOpen(pinned);
        return false;
      });
    $(document).on('keydown', function (e) {
      if (e.which === 27 && pinned) {
        pinned = false;
        setOpen(false);
      }
    });
  });
})();
