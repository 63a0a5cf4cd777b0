// Environment page: adds environments (/tool/ajaxaddenv), sets variables of
// the chosen one (/tool/ajaxupdateenv) and lists its variables
// (/tool/ajaxgetenv). Names and values from the server are inserted as text.
$(function () {
  $('#ajaxaddenv').on('click', function () {
    var name = $('#envname').val();
    if (name === '') {
      alert('环境项目名称不能为空');
      return false;
    }
    $.post('/tool/ajaxaddenv', { name: name }, function (res) {
      if (res.code === 1) {
        alert('添加成功，请去添加环境变量吧');
        $('#envname').val('');
        window.location.reload();
      } else {
        alert(res.msg);
      }
    }, 'json');
    return false;
  });

  $('#envnamesel').on('change', function () {
    var id = $(this).val();
    if (id === '-1') {
      return;
    }
    $.post('/tool/ajaxgetenv', { envnamesel: id }, function (res) {
      if (res.code !== 1) {
        return;
      }
      var body = $('#envdisplay').empty();
      var vars = (res.data && res.data.env) || {};
      $.each(vars, function (key, value) {
        var edit = $('<a href="javascript:void(0)" class="envedit"></a>').text('修改');
        edit.data('key', key).data('value', value);
        $('<tr></tr>')
          .append($('<td></td>').text(key))
          .append($('<td></td>').text(value))
          .append($('<td></td>').append(edit))
          .appendTo(body);
      });
    }, 'json');
  });

  $('#envdisplay').on('click', '.envedit', function () {
    $('#envkey').val($(this).data('key'));
    $('#envvalue').val($(this).data('value'));
    return false;
  });

  $('#ajaxaddenvKeyValue').on('click', function () {
    var id = $('#envnamesel').val();
    var key = $('#envkey').val();
    var value = $('#envvalue').val();
    if (id === '-1' || key === '' || value === '') {
      alert('参数不能为空');
      return false;
    }
    $.post('/tool/ajaxupdateenv', { envnamesel: id, envkey: key, envvalue: value }, function (res) {
      if (res.code === 1) {
        alert('添加或修改成功');
        $('#envname').val('');
      } else {
        alert(res.msg);
      }
    }, 'json');
    return false;
  });

  $('#ajaxclearenvKeyValue').on('click', function () {
    $('#envkey').val('');
    $('#envvalue').val('');
    return false;
  });
});
