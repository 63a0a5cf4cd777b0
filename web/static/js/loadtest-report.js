// The load-test panel's additions on the workbench page: mode controls
// (keep-alive, a duration, a constant rate), a live view of a running test
// (progress and a chart of requests per second and p50/p99 per second, with
// seconds that had failures marked), the final latency histogram, and
// downloads of the last report as JSON, as CSV (one line per second, then the
// summary) and as a tsung scenario.
//
// post.js hands every message it is about to send to LoadTestReport.extend,
// and every message it receives to LoadTestReport.take, which keeps the
// "live" and "report" messages (asked for with "detail") to itself. Nothing
// here touches the specified result area.
(function () {
  'use strict';

  var liveChart = null;
  var histChart = null;
  var series = null;      // [seconds, rps, p50 ms, p99 ms, errors marks]
  var report = null;      // the last "report" message, parsed
  var running = false;

  function el(id) { return document.getElementById(id); }

  function addControls() {
    var bar = $('#yltest .load-bar');
    if (!bar.length || el('lt_keepalive')) return;
    bar.append(
      $('<label class="lt-mode" for="lt_keepalive"></label>')
        .append($('<input type="checkbox" id="lt_keepalive">'))
        .append(document.createTextNode(' 保持连接(keep-alive)')),
      $('<label for="lt_duration">持续秒数</label>'),
      $('<input type="number" class="form-control input-sm" id="lt_duration" min="0" step="any" placeholder="按请求数">')
        .attr('title', '填写后按时间运行，不再按请求数'),
      $('<label for="lt_rps">每秒请求数</label>'),
      $('<input type="number" class="form-control input-sm" id="lt_rps" min="0" step="any" placeholder="不限">')
        .attr('title', '按固定速率发起请求，用时从计划发起时刻算起'));
    var box = $('<div class="lt-extra" id="lt_extra"></div>');
    box.append(
      $('<div class="lt-live" id="lt_live" role="status" aria-live="polite"></div>'),
      $('<div class="lt-chart" id="lt_chart" role="img" aria-label="每秒请求数与p50/p99用时"></div>'),
      $('<div class="lt-chart" id="lt_hist" role="img" aria-label="用时分布直方图"></div>'),
      $('<div class="lt-exports"></div>').append(
        $('<button type="button" class="btn btn-default btn-sm" id="lt_export_json" disabled>导出JSON</button>')
          .attr('aria-label', '把最近一次压测报告导出为JSON文件'),
        $('<button type="button" class="btn btn-default btn-sm" id="lt_export_csv" disabled>导出CSV</button>')
          .attr('aria-label', '把最近一次压测报告导出为CSV文件'),
        $('<button type="button" class="btn btn-default btn-sm" id="lt_export_tsung" disabled>导出Tsung场景</button>')
          .attr('aria-label', '把这次压测导出为Tsung场景文件')));
    $('#getresult').after(box);
    $('#loaddoc').append(
      $('<p></p>').text('保持连接(keep-alive)：每个模拟客户端复用自己的连接，不再每个请求新建连接。'),
      $('<p></p>').text('持续秒数：按时间运行，到时不再发起新请求（请求数不再起作用）。'),
      $('<p></p>').text('每秒请求数：按固定速率发起请求，并发数是同时在途请求的上限；用时从计划发起的时刻算起，服务变慢时排队的时间也计入。'),
      $('<p></p>').text('Latency Mean / Stddev / p50…p99.9：用时的平均值、标准差和百分位；Status Codes：各状态码的响应数；' +
        'Failures：按原因统计的失败数（连接被拒、超时、连接被重置、TLS、响应格式错误、响应体不完整、其他）；' +
        'Bytes per second：每秒收到的响应体字节数；Connections：新建的连接数。'),
      $('<p></p>').text('导出：JSON 为完整报告；CSV 为每秒一行加汇总；Tsung场景可用 tsung -f 文件 start 在多台机器上运行同样的测试。'));
    $('#lt_export_json').on('click', function () {
      if (report) download('loadtest-report.json', 'application/json', JSON.stringify(report, null, 2));
    });
    $('#lt_export_csv').on('click', function () {
      if (report) download('loadtest-report.csv', 'text/csv', toCsv(report));
    });
    $('#lt_export_tsung').on('click', function () {
      if (report && report.tsung) download('loadtest-tsung.xml', 'application/xml', report.tsung);
    });
  }

  function download(name, type, text) {
    var url = URL.createObjectURL(new Blob([text], { type: type + ';charset=utf-8' }));
    var a = document.createElement('a');
    a.href = url;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    document.body.removeChild(a);
    setTimeout(function () { URL.revokeObjectURL(url); }, 1000);
  }

  function csvField(v) {
    var s = String(v);
    return /[",\n\r]/.test(s) ? '"' + s.replace(/"/g, '""') + '"' : s;
  }

  // One line per second of the run, then the summary as name,value lines.
  function toCsv(r) {
    var lines = ['second,requests,errors,bytes,p50_ms,p99_ms'];
    (r.per_second || []).forEach(function (s) {
      lines.push([s[0], s[1], s[2], s[3], (s[4] * 1000).toFixed(3), (s[5] * 1000).toFixed(3)].join(','));
    });
    lines.push('');
    lines.push('name,value');
    var put = function (k, v) { lines.push(csvField(k) + ',' + csvField(v)); };
    put('concurrency', r.C);
    put('requests', r.N);
    put('keepalive', r.mode.keepalive);
    put('duration_s', r.mode.duration);
    put('rps_target', r.mode.rps);
    put('seconds', r.seconds);
    put('success', r.success);
    put('fail', r.fail);
    put('bytes', r.bytes);
    put('bytes_per_second', r.bytes_per_second);
    put('connections', r.connections);
    Object.keys(r.latency).forEach(function (k) {
      put('latency_' + k + (k === 'count' ? '' : '_ms'), k === 'count' ? r.latency[k] : r.latency[k] * 1000);
    });
    Object.keys(r.codes).forEach(function (k) { put('status_' + k, r.codes[k]); });
    Object.keys(r.failures).forEach(function (k) { put('failure_' + k, r.failures[k]); });
    return lines.join('\r\n') + '\r\n';
  }

  function width() {
    return Math.max(400, ($('#loadresult').width() || 800) - 20);
  }

  function newLiveChart() {
    if (liveChart) liveChart.destroy();
    series = [[], [], [], [], []];
    liveChart = new uPlot({
      width: width(),
      height: 220,
      title: '每秒请求数 / p50、p99 用时',
      scales: { x: { time: false }, ms: { auto: true } },
      axes: [{ label: '秒' }, { label: '请求/秒' }, { scale: 'ms', side: 1, label: 'ms', grid: { show: false } }],
      series: [
        { label: '秒' },
        { label: '请求/秒', stroke: '#337ab7', width: 2 },
        { label: 'p50 ms', stroke: '#5cb85c', scale: 'ms' },
        { label: 'p99 ms', stroke: '#f0ad4e', scale: 'ms' },
        { label: '有失败', stroke: '#d9534f', fill: '#d9534f', paths: function () { return null; },
          points: { show: true, size: 9, stroke: '#d9534f', fill: '#d9534f' } }
      ]
    }, series, el('lt_chart'));
  }

  function showLive(live) {
    var total = live.total > 0 ? live.total : null;
    var parts = ['已完成 ' + live.done + (total ? ' / ' + total + ' (' + (100 * live.done / total).toFixed(1) + '%)' : ''),
      '当前 ' + live.rps + ' 请求/秒',
      '已用 ' + live.elapsed + ' 秒',
      '剩余 ' + (live.left < 0 ? '-' : '约 ' + Math.round(live.left) + ' 秒')];
    if (live.errors > 0) parts.push('本秒失败 ' + live.errors);
    $('#lt_live').text(parts.join('  ·  '));
    if (!liveChart) newLiveChart();
    series[0].push(live.second + 1);
    series[1].push(live.rps);
    series[2].push(live.p50 * 1000);
    series[3].push(live.p99 * 1000);
    series[4].push(live.errors > 0 ? live.rps : null);
    liveChart.setData(series);
  }

  function showReport(r) {
    report = r;
    $('#lt_export_json, #lt_export_csv').prop('disabled', false);
    $('#lt_export_tsung').prop('disabled', !r.tsung).attr('title', r.tsung ? '' : (r.tsung_error || ''));
    // The whole run from the report (seconds the live view missed included).
    newLiveChart();
    (r.per_second || []).forEach(function (s) {
      series[0].push(s[0] + 1);
      series[1].push(s[1]);
      series[2].push(s[4] * 1000);
      series[3].push(s[5] * 1000);
      series[4].push(s[2] > 0 ? s[1] : null);
    });
    liveChart.setData(series);
    if (histChart) histChart.destroy();
    histChart = null;
    var bins = r.histogram || [];
    if (!bins.length) return;
    var xs = bins.map(function (b) { return b[0] * 1000; });
    var ys = bins.map(function (b) { return b[1]; });
    histChart = new uPlot({
      width: width(),
      height: 200,
      title: '用时分布（共 ' + r.latency.count + ' 个响应）',
      scales: { x: { time: false, distr: xs.length > 1 ? 3 : 1 } },
      axes: [{ label: 'ms' }, { label: '请求数' }],
      series: [{ label: 'ms' },
        { label: '请求数', stroke: '#337ab7', fill: 'rgba(51,122,183,0.35)',
          paths: uPlot.paths.bars({ size: [0.9, 40] }), points: { show: false } }]
    }, [xs, ys], el('lt_hist'));
  }

  window.LoadTestReport = {
    // Adds the chosen modes to a load-test message, and asks for detail.
    extend: function (message) {
      addControls();
      message.detail = true;
      if (el('lt_keepalive').checked) message.keepalive = true;
      var d = parseFloat($('#lt_duration').val());
      if (d > 0) message.duration = d;
      var r = parseFloat($('#lt_rps').val());
      if (r > 0) message.rps = r;
      running = true;
      report = null;
      $('#lt_export_json, #lt_export_csv, #lt_export_tsung').prop('disabled', true);
      $('#lt_live').text('');
      if (histChart) histChart.destroy();
      histChart = null;
      if (liveChart) liveChart.destroy();
      liveChart = null;
      return message;
    },
    // True for the messages kept here ("live", "report"); the others are
    // left to the page.
    take: function (msg) {
      if (msg.Type === 'live') {
        try { showLive(JSON.parse(msg.Msg)); } catch (e) { /* a broken message shows nothing */ }
        return true;
      }
      if (msg.Type === 'report') {
        try { showReport(JSON.parse(msg.Msg)); } catch (e) { /* idem */ }
        return true;
      }
      if (msg.Type === 'S') running = false;
      return false;
    },
    // For the page's tests.
    csv: toCsv,
    isRunning: function () { return running; },
    livePoints: function () { return series ? series[0].length : 0; }
  };

  $(addControls);
})();
